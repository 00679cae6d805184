// One program instance as a person's desktop session has it: its own HOME and
// XDG folders, its own session bus (single instance is per bus) with the tray
// watcher and file manager fakes on it, the program in test mode with the
// inspector server on a free port, and WebKitWebDriver attached to it.
import { appendFileSync, chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { execFile } from "node:child_process";
import { createServer } from "node:net";
import { promisify } from "node:util";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { Driver, driverReady } from "./webdriver";
import { groupAlive, killGroup, startProcess, waitFor, type Started } from "./processes";
import { budgets } from "./budgets";

const run = promisify(execFile);

export const sourceDir = resolve(import.meta.dirname, "../../..");
export const buildDir = process.env.VANTRO_BUILD_DIR ?? join(sourceDir, "build");
export const programPath = join(buildDir, "app", "vantro");
export const busFakesPath = join(buildDir, "tests", "vantro_bus_fakes");
export const makePhotosPath = join(buildDir, "tests", "vantro_make_photos");


// The loopback sockets, as the kernel lists them, whose own end is the
// port: all of them, or only those that listen (state 0A).
function socketsOn(port: number, listeningOnly: boolean): boolean {
  const hex = `:${port.toString(16).toUpperCase().padStart(4, "0")}`;
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    let text = "";
    try {
      text = readFileSync(table, "utf8");
    } catch {
      continue;
    }
    for (const line of text.split("\n").slice(1)) {
      const fields = line.trim().split(/\s+/);
      if ((!listeningOnly || fields[3] === "0A") && fields[1]?.endsWith(hex) === true) return true;
    }
  }
  return false;
}

// Whether a socket listens on the loopback port. Not a connection attempt:
// one to a port that nothing listens on can connect to itself when the
// kernel picks that port as its source, which once made an ordinary start
// look as if it served the inspector.
export function listens(port: number): boolean {
  return socketsOn(port, true);
}

// The ports a program is given to listen on later: outside the range the
// kernel gives connections as their own end, where any connection on the
// machine (every test's clients) could take the port before the program
// binds it. The range above the kernel's when the one below is too small.
export function listeningPortRange(): [number, number] {
  const [low, high] = readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").trim().split(/\s+/).map(Number);
  if (low !== undefined && low - 20000 >= 1000) return [20000, low - 1];
  if (high !== undefined && 65535 - high >= 1000) return [high + 1, 65535];
  return [20000, 50000];
}

function canListen(port: number): Promise<boolean> {
  return new Promise((done) => {
    const server = createServer();
    server.on("error", () => done(false));
    server.listen(port, "127.0.0.1", () => server.close(() => done(true)));
  });
}

// A loopback port of that range that no socket uses now and that can be
// listened on.
export async function freePort(): Promise<number> {
  const [first, last] = listeningPortRange();
  for (let attempt = 0; attempt < 50; attempt++) {
    const port = first + Math.floor(Math.random() * (last - first + 1));
    if (!socketsOn(port, false) && (await canListen(port))) return port;
  }
  throw new Error(`no free loopback port in ${first}-${last}`);
}

// The sanitizer settings of `make sanitize` (suppressions, halting on the first
// report) must reach the programs the journeys start, or an instrumented build
// reports what the suppressions exist to silence.
function sanitizerOptions(): NodeJS.ProcessEnv {
  const passed: NodeJS.ProcessEnv = {};
  for (const name of ["ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"]) {
    if (process.env[name] !== undefined) passed[name] = process.env[name];
  }
  return passed;
}

// The folders of one person's session; kept across restarts of the program.
export interface Home {
  root: string;
  database: string;
  chooserQueue: string;
  env: NodeJS.ProcessEnv;
}

export function makeHome(label: string): Home {
  const root = mkdtempSync(join(process.env.VANTRO_E2E_RUN_DIR ?? tmpdir(), `${label}-`));
  for (const folder of ["home", "data", "config", "cache", "runtime"]) mkdirSync(join(root, folder));
  chmodSync(join(root, "runtime"), 0o700);
  const env: NodeJS.ProcessEnv = {
    PATH: process.env.PATH,
    LANG: "C.UTF-8",
    HOME: join(root, "home"),
    XDG_DATA_HOME: join(root, "data"),
    XDG_CONFIG_HOME: join(root, "config"),
    XDG_CACHE_HOME: join(root, "cache"),
    XDG_RUNTIME_DIR: join(root, "runtime"),
    NO_AT_BRIDGE: "1",
    GTK_A11Y: "none",
    ...sanitizerOptions(),
  };
  return { root, database: join(root, "vantro.db"), chooserQueue: join(root, "chooser-answers"), env };
}

export interface InstanceOptions {
  display: string;
  // A fresh session's folders when absent (a restart passes the old ones).
  home?: Home;
  label?: string;
  hidden?: boolean;
  // Further arguments (a vantro: link).
  args?: string[];
  // init.sql beside the database (written 0600), run at every start.
  initSql?: string;
  // Test mode on (the default); off only for the safety check.
  testMode?: boolean;
  // Attach WebKitWebDriver (the default).
  attach?: boolean;
  // Extra arguments given as they are (the safety check's "--automation").
  extraArgs?: string[];
  // Further variables for the program alone (a benchmark's first-frame probe).
  programEnv?: NodeJS.ProcessEnv;
  // The inspector server WebDriver attaches through (the default); off for a
  // start that nothing drives, so that nothing of it weighs on a measurement.
  inspector?: boolean;
}

export class Instance {
  driver!: Driver;
  driverProcess?: Started;
  program!: Started;
  // process.hrtime.bigint() (CLOCK_MONOTONIC, ns) right before the program's spawn.
  programStartedAt = 0n;
  private bus?: Started;
  private fakes?: Started;
  busAddress = "";
  private inspectorPort = 0;
  readonly fileManagerRecord: string;
  readonly log: string;

  private constructor(
    readonly home: Home,
    readonly options: InstanceOptions,
  ) {
    this.fileManagerRecord = join(home.root, "file-manager-calls.jsonl");
    this.log = join(home.root, "program-output.log");
  }

  static async start(options: InstanceOptions): Promise<Instance> {
    const instance = new Instance(options.home ?? makeHome(options.label ?? "instance"), options);
    try {
      await instance.startAll();
    } catch (error) {
      await instance.stop();
      throw error;
    }
    return instance;
  }

  get env(): NodeJS.ProcessEnv {
    return { ...this.home.env, DISPLAY: this.options.display, DBUS_SESSION_BUS_ADDRESS: this.busAddress };
  }

  private async startAll(): Promise<void> {
    const home = this.home;
    this.bus = startProcess("dbus-daemon", "dbus-daemon", ["--session", "--nofork", "--print-address=1"], {
      env: home.env,
      stdio: ["ignore", "pipe", "pipe"],
    });
    this.busAddress = await firstLine(this.bus, "dbus-daemon");

    if (existsSync(busFakesPath)) {
      this.fakes = startProcess("vantro_bus_fakes", busFakesPath, ["--record", this.fileManagerRecord], {
        env: this.env,
        stdio: ["pipe", "pipe", "pipe"],
      });
      const ready = await firstLine(this.fakes, "vantro_bus_fakes");
      if (ready !== "ready") throw new Error(`vantro_bus_fakes said "${ready}" instead of "ready"`);
    }

    if (this.options.initSql !== undefined) {
      writeFileSync(join(home.root, "init.sql"), this.options.initSql, { mode: 0o600 });
      chmodSync(join(home.root, "init.sql"), 0o600);
    }

    const env: NodeJS.ProcessEnv = { ...this.env, ...this.options.programEnv };
    if (this.options.inspector !== false) {
      this.inspectorPort = await freePort();
      env.WEBKIT_INSPECTOR_SERVER = `127.0.0.1:${this.inspectorPort}`;
    }
    if (this.options.testMode !== false) {
      env.VANTRO_TEST_MODE = "1";
      env.VANTRO_TEST_CHOOSER_ANSWERS = home.chooserQueue;
    }
    const args = [`--config=${home.database}`, ...(this.options.extraArgs ?? [])];
    if (this.options.hidden === true) args.push("--hidden");
    args.push(...(this.options.args ?? []));
    this.programStartedAt = process.hrtime.bigint();
    this.program = startProcess("vantro", programPath, args, { env, logFile: this.log, cwd: home.env.HOME });

    if (this.options.attach === false) return;
    await this.attach();
  }

  // Attaches WebKitWebDriver to the program through its inspector server and
  // opens a session (the program refuses one unless in test mode).
  async attach(sessionTimeoutMs = budgets.startMs, listenTimeoutMs = budgets.startMs): Promise<Driver> {
    const inspector = this.inspectorPort;
    if (this.options.inspector === false) throw new Error("the program was started without its inspector server");
    const listening = await waitFor(() => this.program.ended() || listens(inspector), listenTimeoutMs);
    if (!listening || this.program.ended()) throw new Error(`the program's inspector server never listened:\n${this.logs()}`);
    const port = await freePort();
    this.driverProcess = startProcess(
      "WebKitWebDriver",
      "WebKitWebDriver",
      [`--port=${port}`, `--target=127.0.0.1:${inspector}`],
      { env: this.env, logFile: join(this.home.root, "webdriver.log") },
    );
    const base = `http://127.0.0.1:${port}`;
    if (!(await waitFor(() => driverReady(base), budgets.startMs))) throw new Error("WebKitWebDriver never became ready");
    this.driver = await Driver.attach(base, sessionTimeoutMs);
    return this.driver;
  }

  // Whether the program's inspector server listens now.
  inspectorListens(): boolean {
    return listens(this.inspectorPort);
  }

  // The program's first frame once it has painted it (a start with
  // VANTRO_TEST_FIRST_FRAME in its programEnv writes one line for it);
  // false when the program ended first or `timeoutMs` passed.
  async firstFrame(timeoutMs = budgets.startMs): Promise<boolean> {
    const drawn = () => {
      try {
        return /^first frame /m.test(readFileSync(this.log, "utf8"));
      } catch {
        return false;
      }
    };
    return (await waitFor(() => drawn() || this.program.ended(), timeoutMs)) && drawn();
  }

  // The page is drawn (its root has content) and the bridge is there.
  async pageReady(timeoutMs = budgets.startMs): Promise<void> {
    await this.driver.waitUntil(
      "the page",
      "const root = document.getElementById('root'); return root !== null && root.childElementCount > 0 && window.__VANTRO__ !== undefined;",
      timeoutMs,
    );
  }

  // Ends the program as the session does (SIGTERM: the program quits as from
  // the tray) and everything else by process group. Resolves with the
  // program's exit code (undefined when it was not started).
  async stop(): Promise<number | undefined> {
    try {
      await this.driver?.close();
    } catch {
      // The session may have gone with the program.
    }
    let code: number | undefined;
    if (this.program !== undefined) {
      // The program alone first, as a session's logout or a tray quit ends
      // it: WebKit's processes then end by themselves, after writing what
      // they hold (local storage); signalling them too would lose it.
      if (!this.program.ended()) {
        try {
          process.kill(this.program.pid, "SIGTERM");
        } catch {
          // Ended meanwhile.
        }
      }
      await waitFor(() => this.program.ended(), budgets.reactionMs);
      await waitFor(() => !groupAlive(this.program.pid), budgets.reactionMs);
      await killGroup(this.program);
      code = await this.program.exited;
    }
    await Promise.all(
      [this.driverProcess, this.fakes, this.bus].map(async (started) => {
        if (started === undefined) return;
        // Test machinery with nothing to save: a short grace only (the
        // bus's group also holds the services it activated).
        started.child.stdin?.end();
        await killGroup(started, 200);
      }),
    );
    return code;
  }

  // The program's output, WebDriver's and the program's log files.
  logFiles(): string[] {
    const files = [this.log, join(this.home.root, "webdriver.log")];
    if (existsSync(this.logFolder)) for (const file of readdirSync(this.logFolder).sort()) files.push(join(this.logFolder, file));
    return files;
  }

  // What the log files hold, for a failed journey.
  logs(): string {
    const parts: string[] = [];
    for (const file of this.logFiles()) {
      try {
        parts.push(`==> ${file}\n${readFileSync(file, "utf8")}`);
      } catch {
        // Not written.
      }
    }
    return parts.join("\n");
  }

  // Where a window is on the display and how large ({X, Y, WIDTH, HEIGHT,
  // SCREEN} as xdotool gives them).
  async windowGeometry(windowId: string): Promise<Record<string, number>> {
    const { stdout } = await run("xdotool", ["getwindowgeometry", "--shell", windowId], { env: this.env, timeout: budgets.reactionMs });
    const geometry: Record<string, number> = {};
    for (const line of stdout.split("\n")) {
      const [key, value] = line.split("=");
      if (key !== undefined && value !== undefined && key !== "WINDOW") geometry[key] = Number(value);
    }
    return geometry;
  }

  // Queues the answer of the next file or folder chooser the page opens
  // (VANTRO_TEST_CHOOSER_ANSWERS): the chosen paths, none for a cancel.
  queueChooserAnswer(paths: string[]): void {
    appendFileSync(this.home.chooserQueue, `${JSON.stringify(paths)}\n`);
  }

  // Writes `count` sample photos (distinct pixels and capture dates) into a
  // folder of this session's HOME and returns their paths (thousands want a
  // longer `timeoutMs`).
  async makePhotos(folder: string, count: number, timeoutMs = budgets.reactionMs): Promise<string[]> {
    const target = join(this.home.env.HOME ?? "", folder);
    await run(makePhotosPath, [target, String(count)], { timeout: timeoutMs });
    return Array.from({ length: count }, (_, i) => join(target, `photo-${i + 1}.jpg`));
  }

  // The program's log files' folder.
  get logFolder(): string {
    return join(this.home.env.XDG_DATA_HOME ?? "", "com.vantro.desktop", "logs");
  }
}

// The first line a process writes on its standard output.
function firstLine(started: Started, what: string): Promise<string> {
  return new Promise((done, fail) => {
    let text = "";
    let errors = "";
    started.child.stderr?.on("data", (chunk: Buffer) => {
      errors += chunk.toString();
    });
    started.child.stdout?.on("data", (chunk: Buffer) => {
      text += chunk.toString();
      const end = text.indexOf("\n");
      if (end >= 0) done(text.slice(0, end).trim());
    });
    void started.exited.then((code) => fail(new Error(`${what} ended (${code}) before it was ready: ${errors}`)));
  });
}
