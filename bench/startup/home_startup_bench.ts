// Start-up and memory of the desktop program signed in, with its albums,
// against a bare GTK window with a WebKit view on a static page
// (bare_webview.cpp), both on the same Xvfb, alternately:
//
//   home start   exec to the first frame painted once the home screen lists
//                all its albums (VANTRO_TEST_FIRST_FRAME holds their selector,
//                the program says when; the bare window says when its page
//                loaded), then the PSS of the process tree (the process, and
//                WebKit's web and network processes below it) after 30 s idle;
//   first start  the same exec to home, once, on a fresh HOME: the albums
//                come from the service on that start;
//   scrolled     the largest album opened and scrolled to its end, then the
//                tree's PSS after 30 s idle.
//
// The albums are made first, through the page of a program in test mode
// (albums are encrypted on the client: the fake service cannot make them);
// the measured starts reuse its HOME and database with the harness's test
// mode, WebDriver and inspector server off. The scrolled runs need driving:
// they run in test mode, scrolled through WebDriver.
//
// Run: cmake --build build --target startup_page_bench (part of `make bench`).
// VANTRO_BENCH_RUNS (10), VANTRO_BENCH_SCROLL_RUNS (5), VANTRO_BENCH_IDLE_S
// (30) and VANTRO_BENCH_BIG_ALBUM (2000, the big album's photos) change the
// run counts, the idle time and the preparation, for a quick look.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { inject, it } from "vitest";
import { startFake, type Fake, type SeededUser } from "../../tests/e2e/lib/fake";
import { buildDir, Instance, makeHome, type Home, type InstanceOptions } from "../../tests/e2e/lib/instance";
import { killGroup, runFolderVariable, startProcess, waitFor, type Started } from "../../tests/e2e/lib/processes";
import { initSql } from "../../tests/e2e/lib/seed";

declare module "vitest" {
  export interface ProvidedContext {
    display: string;
    runDir: string;
  }
}

function setting(name: string, fallback: number): number {
  const value = Number(process.env[name] ?? fallback);
  if (!Number.isInteger(value) || value <= 0) throw new Error(`${name} must be a positive whole number`);
  return value;
}

const runs = setting("VANTRO_BENCH_RUNS", 10);
const scrollRuns = setting("VANTRO_BENCH_SCROLL_RUNS", 5);
const idleMs = setting("VANTRO_BENCH_IDLE_S", 30) * 1000;

const albumCount = 10;
const photosPerSmallAlbum = 3;
const bigAlbumPhotos = setting("VANTRO_BENCH_BIG_ALBUM", 2000);
// What one chooser answer adds to the big album: a person adds a large
// folder's photos in a few choices.
const bigAlbumBatch = 500;
const bigAlbumName = "Two thousand";
const homeAlbums = "[data-screen=home] [data-album-id]";
const barePath = join(buildDir, "bench", "bare_webview_window");

interface Sample {
  ms: number; // exec to the reported frame
  mib: number; // PSS of the process tree
  byName: Map<string, number>; // MiB per process name
}

const print = (line = "") => console.log(line);

// The end of an instance's logs, for a failed step (lines cut: the sync
// engine's can be long).
const logTail = (a: Instance) =>
  a.logs().split("\n").slice(-60).map((line) => line.slice(0, 300)).join("\n");
const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

// ---- the process tree's memory, from /proc

function processTree(root: number): number[] {
  const children = new Map<number, number[]>();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // pid (comm) state ppid ...: comm may hold spaces; ppid follows the last ')'.
      const stat = readFileSync(`/proc/${entry}/stat`, "latin1");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      children.set(ppid, [...(children.get(ppid) ?? []), Number(entry)]);
    } catch {
      // Ended meanwhile.
    }
  }
  const all = [root];
  for (let i = 0; i < all.length; i++) all.push(...(children.get(all[i] as number) ?? []));
  return all;
}

function treeMemory(root: number): Pick<Sample, "mib" | "byName"> {
  let mib = 0;
  const byName = new Map<string, number>();
  for (const pid of processTree(root)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "latin1");
      const kib = /^Pss:\s+(\d+) kB$/m.exec(rollup)?.[1];
      if (kib === undefined) continue;
      const name = readFileSync(`/proc/${pid}/comm`, "latin1").trim();
      mib += Number(kib) / 1024;
      byName.set(name, (byName.get(name) ?? 0) + Number(kib) / 1024);
    } catch {
      // Ended meanwhile (or a kernel thread without a rollup).
    }
  }
  return { mib, byName };
}

// The "first frame <CLOCK_MONOTONIC µs>" line of a process's output, as ms
// after `since` (process.hrtime.bigint() is CLOCK_MONOTONIC as well).
function firstFrame(started: Started, since: bigint, timeoutMs = 90_000): Promise<number> {
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`${started.name} reported no first frame in ${timeoutMs} ms`)), timeoutMs);
    const onData = (chunk: Buffer) => {
      text += chunk.toString();
      const at = /^first frame (\d+)$/m.exec(text)?.[1];
      if (at === undefined) return;
      clearTimeout(timer);
      started.child.stdout?.off("data", onData);
      resolve(Number(BigInt(at) * 1000n - since) / 1e6);
    };
    started.child.stdout?.on("data", onData);
    void started.exited.then((code) => {
      clearTimeout(timer);
      reject(new Error(`${started.name} ended (${code}) before its first frame`));
    });
  });
}

// ---- the page steps of the preparation

async function createAlbum(a: Instance, name: string): Promise<void> {
  const d = a.driver;
  // From the eighth album on, the entry sits at the foot of the side bar's
  // list, which the sync banner shortens and lengthens as photos are sent: a
  // click that a banner coming or going displaced is made again.
  for (let attempt = 1; ; attempt++) {
    await d.clickText("Add or join album", "[data-testid=sidebar]");
    try {
      await d.waitFor("[data-testid=add-or-join-dialog] input", undefined, attempt < 3 ? 5_000 : 15_000);
      break;
    } catch (error) {
      if (attempt === 3) throw error;
    }
  }
  await d.type("[data-testid=add-or-join-dialog] input", name);
  await d.clickText("Create", "[data-testid=add-or-join-dialog]");
  await openAlbum(a, name);
}

async function openAlbum(a: Instance, name: string): Promise<void> {
  const d = a.driver;
  await d.click(await d.waitFor("[data-testid=sidebar] [data-album-id]", name, 30_000));
  await d.waitFor("[data-testid=album-toolbar] h1", name);
}

async function addPhotos(a: Instance, files: string[]): Promise<void> {
  a.queueChooserAnswer(files);
  await a.driver.clickText("Add photos", "[data-testid=album-toolbar]");
}

async function syncCounts(a: Instance): Promise<Record<string, number>> {
  return a.driver.executeAsync<Record<string, number>>(
    `const done = arguments[arguments.length - 1];
     window.__VANTRO__.invoke("get_sync_counts", {}).then(done, (error) => done({ error: String(error) }));`,
  );
}

// Until the service stores every photo's original and the sync engine has
// nothing left to do.
async function waitForUpload(a: Instance, fake: Fake, user: SeededUser, count: number, timeoutMs: number): Promise<void> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      await fake.waitForFiles({ count, resolution: "original", user_id: user.user_id, timeout_ms: 60_000 });
      break;
    } catch (error) {
      if (Date.now() > end) throw error;
    }
  }
  let counts: Record<string, number> = {};
  const idle = await waitFor(
    async () => Object.values((counts = await syncCounts(a))).every((n) => n === 0),
    Math.max(30_000, end - Date.now()),
  );
  if (!idle) throw new Error(`the sync engine is still busy: ${JSON.stringify(counts)}`);
}

// ---- the starts

class Bench {
  private bareBus?: Started;
  private bareEnv: NodeJS.ProcessEnv = {};

  constructor(
    readonly display: string,
    readonly fake: Fake,
    readonly user: SeededUser,
  ) {}

  // The program polls the service as often as it does by default (every 10 s).
  sql(pollIntervalMs = 10_000): string {
    return initSql({ baseUrl: this.fake.baseUrl, seededUser: this.user, pollIntervalMs });
  }

  async instance(home: Home, label: string, options: Omit<InstanceOptions, "display" | "home">): Promise<Instance> {
    return Instance.start({ display: this.display, home, label, initSql: this.sql(), ...options });
  }

  // Prepares the albums in `home`; returns how long the big album's upload took.
  async prepare(home: Home): Promise<number> {
    const a = await this.instance(home, "prepare", { initSql: this.sql(1000) });
    try {
      await a.pageReady();
      // One pool of distinct photos (the maker writes the same photo-<n>
      // into every folder), shared out among the albums.
      const small = (albumCount - 1) * photosPerSmallAlbum;
      const pool = await a.makePhotos("Pictures", small + bigAlbumPhotos, 300_000);
      for (let n = 1; n < albumCount; n++) {
        await createAlbum(a, `Album ${n}`);
        await addPhotos(a, pool.slice((n - 1) * photosPerSmallAlbum, n * photosPerSmallAlbum));
        await a.driver.waitUntil(
          `${photosPerSmallAlbum} tiles`,
          `return document.querySelectorAll("[data-testid=photo-grid] [data-photo-id]").length === ${photosPerSmallAlbum};`,
          30_000,
        );
      }
      await createAlbum(a, bigAlbumName);
      const photos = pool.slice(small);
      const started = Date.now();
      for (let at = 0; at < photos.length; at += bigAlbumBatch) {
        const upTo = Math.min(at + bigAlbumBatch, photos.length);
        await addPhotos(a, photos.slice(at, upTo));
        // The next choice once this one's photos are with the service.
        await waitForUpload(a, this.fake, this.user, small + upTo, 1_200_000);
        print(`  big album: ${upTo} photos added and sent after ${((Date.now() - started) / 1000).toFixed(0)} s`);
      }
      return Date.now() - started;
    } catch (error) {
      print(logTail(a));
      throw error;
    } finally {
      await a.stop();
    }
  }

  // An ordinary start (no test mode, WebDriver or inspector server) to the
  // home screen listing every album; the tree's PSS after `idle` ms, if any.
  async homeStart(home: Home, label: string, idle: number | null): Promise<Sample> {
    const a = await this.instance(home, label, {
      testMode: false,
      attach: false,
      inspector: false,
      programEnv: { VANTRO_TEST_FIRST_FRAME: homeAlbums, VANTRO_TEST_FIRST_FRAME_COUNT: String(albumCount) },
    });
    try {
      const ms = await firstFrame(a.program, a.programStartedAt);
      if (idle === null) return { ms, mib: 0, byName: new Map() };
      await sleep(idle);
      return { ms, ...treeMemory(a.program.pid) };
    } catch (error) {
      print(logTail(a));
      throw error;
    } finally {
      await a.stop();
    }
  }

  // The big album opened and scrolled to its end through WebDriver, a screen
  // at a time, each step until its tiles' images are drawn (2 s at most);
  // the tree's PSS after `idle` ms.
  async scrolled(home: Home, idle: number): Promise<Sample & { tiles: number; steps: number }> {
    const a = await this.instance(home, "scrolled", {});
    try {
      await a.pageReady();
      const startedAt = process.hrtime.bigint();
      await openAlbum(a, bigAlbumName);
      await a.driver.waitFor("[data-testid=photo-grid] [data-photo-id]", undefined, 30_000);
      const seen = new Set<string>();
      let steps = 0;
      for (let atEnd = false; !atEnd; steps++) {
        const step = await a.driver.executeAsync<{ atEnd: boolean; ids: string[] }>(
          `const done = arguments[arguments.length - 1];
           const grid = document.querySelector("[data-testid=photo-grid]");
           const first = ${steps === 0};
           if (!first) grid.scrollTop += grid.clientHeight;
           const started = performance.now();
           const drawn = (tile) => { const i = tile.querySelector("img"); return i !== null && i.complete && i.naturalWidth > 0; };
           const look = () => requestAnimationFrame(() => {
             const tiles = [...grid.querySelectorAll("[data-photo-id]")];
             if (!tiles.every(drawn) && performance.now() - started < 2000) return look();
             done({ atEnd: grid.scrollTop + grid.clientHeight >= grid.scrollHeight - 1,
                    ids: tiles.map((tile) => tile.getAttribute("data-photo-id")) });
           });
           look();`,
        );
        step.ids.forEach((id) => seen.add(id));
        atEnd = step.atEnd;
      }
      const ms = Number(process.hrtime.bigint() - startedAt) / 1e6;
      await sleep(idle);
      return { ms, ...treeMemory(a.program.pid), tiles: seen.size, steps };
    } catch (error) {
      print(logTail(a));
      throw error;
    } finally {
      await a.stop();
    }
  }

  // The bare window, on a session bus and in folders of its own (kept across
  // its runs, as the program's are), on the same display.
  async bareStart(idle: number): Promise<Sample> {
    if (this.bareBus === undefined) {
      const home = makeHome("bare");
      this.bareBus = startProcess("dbus-daemon", "dbus-daemon", ["--session", "--nofork", "--print-address=1"], {
        env: home.env,
        stdio: ["ignore", "pipe", "pipe"],
      });
      const address = await new Promise<string>((done) => {
        let text = "";
        this.bareBus?.child.stdout?.on("data", (chunk: Buffer) => {
          text += chunk.toString();
          if (text.includes("\n")) done(text.trim());
        });
      });
      this.bareEnv = { ...home.env, DISPLAY: this.display, DBUS_SESSION_BUS_ADDRESS: address };
    }
    const since = process.hrtime.bigint();
    const bare = startProcess("bare_webview_window", barePath, [], { env: this.bareEnv, cwd: this.bareEnv.HOME });
    try {
      const ms = await firstFrame(bare, since);
      await sleep(idle);
      return { ms, ...treeMemory(bare.pid) };
    } finally {
      await killGroup(bare);
    }
  }

  async stop(): Promise<void> {
    if (this.bareBus !== undefined) await killGroup(this.bareBus, 200);
  }
}

// ---- the report

function median(values: number[]): number {
  const sorted = [...values].sort((x, y) => x - y);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? (sorted[mid] as number) : ((sorted[mid - 1] as number) + (sorted[mid] as number)) / 2;
}

const fixed = (value: number, width: number, digits = 1) => value.toFixed(digits).padStart(width);

function printByName(who: string, samples: Sample[]): void {
  const names = new Map<string, number[]>();
  for (const sample of samples) for (const [name, mib] of sample.byName) names.set(name, [...(names.get(name) ?? []), mib]);
  for (const [name, values] of [...names].sort(([x], [y]) => x.localeCompare(y))) {
    print(`  ${who.padEnd(12)} ${name.padEnd(22)} median PSS ${fixed(median(values), 7)} MiB`);
  }
}

function ratioLine(what: string, ours: number, bare: number, goal: number): void {
  const ratio = ours / bare;
  print(`ratio ${what.padEnd(34)} ${fixed(ratio, 5, 2)}x   goal <= ${goal}x: ${ratio <= goal ? "met" : "NOT met"}`);
}

it("signed-in start-up and memory against a bare window", async () => {
  process.env[runFolderVariable] = inject("runDir");
  const display = inject("display");
  const fake = await startFake();
  const user = await fake.createUser({ email: "bench@example.com", edition: null });
  const bench = new Bench(display, fake, user);
  try {
    print(`preparing: ${albumCount} albums (${albumCount - 1} of ${photosPerSmallAlbum} photos, one of ${bigAlbumPhotos}) through the page`);
    const home = makeHome("signed-in");
    const uploadMs = await bench.prepare(home);
    print(`  the ${bigAlbumPhotos} photos were added and sent to the service in ${(uploadMs / 1000).toFixed(0)} s`);

    print("\nwarming up: one start of each (the program's WebKit profile exists after it)");
    await bench.homeStart(home, "warm-up", null);
    await bench.bareStart(1000);

    print(`\nfirst start on a fresh HOME (the ${albumCount} albums come from the service):`);
    const fresh = await bench.homeStart(makeHome("fresh"), "fresh", null);
    print(`  program ${fixed(fresh.ms, 7)} ms to the home screen listing ${albumCount} albums`);

    print(`\nhome screen with ${albumCount} albums: ${runs} runs each, alternately; PSS ${idleMs / 1000} s after the first frame`);
    const ours: Sample[] = [];
    const bare: Sample[] = [];
    for (let i = 1; i <= runs; i++) {
      const a = await bench.homeStart(home, `home-${i}`, idleMs);
      const b = await bench.bareStart(idleMs);
      ours.push(a);
      bare.push(b);
      print(`run ${String(i).padStart(2)}  program ${fixed(a.ms, 7)} ms ${fixed(a.mib, 7)} MiB   bare window ${fixed(b.ms, 7)} ms ${fixed(b.mib, 7)} MiB`);
    }

    print(`\nthe album of ${bigAlbumPhotos} photos scrolled to its end (WebDriver in test mode, a screen per step), PSS after ${idleMs / 1000} s idle; ${scrollRuns} runs, alternately with the bare window`);
    const scrolled: Sample[] = [];
    const bareScroll: Sample[] = [];
    for (let i = 1; i <= scrollRuns; i++) {
      const a = await bench.scrolled(home, idleMs);
      const b = await bench.bareStart(idleMs);
      scrolled.push(a);
      bareScroll.push(b);
      print(`run ${String(i).padStart(2)}  program scrolled in ${fixed(a.ms, 7)} ms (${a.steps} steps, ${a.tiles} tiles seen) ${fixed(a.mib, 7)} MiB   bare window ${fixed(b.mib, 7)} MiB`);
    }

    const ms = (samples: Sample[]) => median(samples.map((s) => s.ms));
    const mib = (samples: Sample[]) => median(samples.map((s) => s.mib));
    print(`\nmedian first frame of home: program ${fixed(ms(ours), 0)} ms, bare window ${fixed(ms(bare), 0)} ms`);
    print(`median idle PSS (home, ${idleMs / 1000} s): program ${fixed(mib(ours), 0)} MiB, bare window ${fixed(mib(bare), 0)} MiB`);
    printByName("program", ours);
    printByName("bare", bare);
    print(`median idle PSS (scrolled, ${idleMs / 1000} s): program ${fixed(mib(scrolled), 0)} MiB, bare window ${fixed(mib(bareScroll), 0)} MiB`);
    printByName("scrolled", scrolled);
    printByName("bare", bareScroll);
    print(`first start on a fresh HOME: ${fixed(fresh.ms, 0)} ms, ${(fresh.ms / ms(bare)).toFixed(2)}x the bare window's median (no goal)`);
    ratioLine("first frame of home (program / bare)", ms(ours), ms(bare), 1.5);
    ratioLine("idle PSS on home   (program / bare)", mib(ours), mib(bare), 2);
    ratioLine("idle PSS scrolled  (program / bare)", mib(scrolled), mib(bareScroll), 3);
  } finally {
    await bench.stop();
    await fake.stop();
  }
});
