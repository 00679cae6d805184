// Every process the journeys start: each in a process group of its own
// (detached), marked with the run's id in its environment, and recorded in the
// run's folder so that the run's end can check that nothing is left, whichever
// worker started it.
import { spawn, type ChildProcess, type SpawnOptions } from "node:child_process";
import { appendFileSync, createWriteStream, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

// The run's folder, set by the global set-up for every worker. The processes
// the journeys start carry it as their marker in another variable, so that
// the workers themselves are not marked.
export const runFolderVariable = "VANTRO_E2E_RUN_DIR";
export const runMarkerVariable = "VANTRO_E2E_RUN";

export interface Started {
  name: string;
  child: ChildProcess;
  pid: number;
  // Resolves with the exit code (or 128 + signal number) once it ended.
  exited: Promise<number>;
  // Whether it has ended.
  ended(): boolean;
}

const signals: Record<string, number> = { SIGHUP: 1, SIGINT: 2, SIGKILL: 9, SIGTERM: 15, SIGABRT: 6, SIGSEGV: 11 };

function registry(): string | undefined {
  const folder = process.env[runFolderVariable];
  return folder === undefined ? undefined : join(folder, "groups");
}

// Starts `command` in its own process group. Its standard output and error
// (when piped) go to `logFile`, appended.
export function startProcess(
  name: string,
  command: string,
  args: string[],
  options: { env: NodeJS.ProcessEnv; logFile?: string; stdio?: SpawnOptions["stdio"]; cwd?: string },
): Started {
  const env = { ...options.env };
  const marker = process.env[runFolderVariable];
  if (marker !== undefined) env[runMarkerVariable] = marker;
  const child = spawn(command, args, {
    env,
    cwd: options.cwd,
    detached: true,
    stdio: options.stdio ?? ["ignore", "pipe", "pipe"],
  });
  if (child.pid === undefined) throw new Error(`${name}: ${command} could not start`);
  const pid = child.pid;
  const file = registry();
  if (file !== undefined) appendFileSync(file, `${pid} ${name}\n`);
  if (options.logFile !== undefined) {
    const log = createWriteStream(options.logFile, { flags: "a" });
    child.stdout?.pipe(log);
    child.stderr?.pipe(log);
  }
  let done = false;
  const exited = new Promise<number>((resolve) => {
    child.on("exit", (code, signal) => {
      done = true;
      resolve(code ?? 128 + (signal !== null ? (signals[signal] ?? 0) : 0));
    });
    child.on("error", () => {
      done = true;
      resolve(127);
    });
  });
  return { name, child, pid, exited, ended: () => done };
}

// Whether the process group `pgid` still has a member.
export function groupAlive(pgid: number): boolean {
  try {
    process.kill(-pgid, 0);
    return true;
  } catch {
    return false;
  }
}

// Ends a process group: SIGTERM, then SIGKILL if anything of it is still
// there after `graceMs`. Resolves once the group is empty.
export async function killGroup(started: Started, graceMs = 3000): Promise<void> {
  const signal = (name: NodeJS.Signals) => {
    try {
      process.kill(-started.pid, name);
    } catch {
      // Already gone.
    }
  };
  if (!groupAlive(started.pid)) return;
  signal("SIGTERM");
  if (await waitFor(() => !groupAlive(started.pid), graceMs)) return;
  signal("SIGKILL");
  await waitFor(() => !groupAlive(started.pid), 5000);
}

// Polls `condition` (every 25 ms at first, then every 100 ms) until it holds
// or `timeoutMs` passed. The one place the harness waits by polling a
// condition it cannot be told about.
export async function waitFor(condition: () => boolean | Promise<boolean>, timeoutMs: number): Promise<boolean> {
  const end = Date.now() + timeoutMs;
  let interval = 25;
  for (;;) {
    if (await condition()) return true;
    if (Date.now() >= end) return false;
    await new Promise((resolve) => setTimeout(resolve, interval));
    interval = Math.min(interval * 2, 100);
  }
}

// The processes of this machine whose environment holds the run's marker,
// as "pid command" texts (the run's main process aside; its workers have
// ended when this is asked).
export function markedProcesses(marker: string): string[] {
  const found: string[] = [];
  // Processes started by other means than startProcess (the fake's client
  // spawns it itself) inherit the workers' variable.
  const needles = [`${runMarkerVariable}=${marker}`, `${runFolderVariable}=${marker}`];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const pid = Number(entry);
    try {
      const environ = readFileSync(`/proc/${entry}/environ`, "latin1");
      if (pid === process.pid || !environ.split("\0").some((entry) => needles.includes(entry))) continue;
      const command = readFileSync(`/proc/${entry}/cmdline`, "latin1").split("\0").join(" ").trim();
      found.push(`${pid} ${command}`);
    } catch {
      // Ended meanwhile, or not ours to read.
    }
  }
  return found;
}

// The groups recorded in the run's folder.
export function recordedGroups(folder: string): { pid: number; name: string }[] {
  let text = "";
  try {
    text = readFileSync(join(folder, "groups"), "utf8");
  } catch {
    return [];
  }
  return text
    .split("\n")
    .filter((line) => line.trim() !== "")
    .map((line) => {
      const [pid, ...name] = line.split(" ");
      return { pid: Number(pid), name: name.join(" ") };
    });
}
