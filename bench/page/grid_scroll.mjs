// The photo grid's scroll, by hand (make bench): a 20,000-photo album over
// about 600 days in the page at 1280 x 800, size medium, scrolled top to
// bottom at 3,000 px/s and then in flings of two screen heights every 100 ms;
// the yardstick, in the same run, is the same rows through the grid's own
// row window with plain squares (no images, no image queue), in a scroll
// area of the grid's own size. Prints the p95 frame interval against the
// yardstick's (goal: at most 1.25x), the long tasks while scrolling (goal:
// none over 50 ms, and under 5 % of the scroll time; Chromium's Long Tasks
// API, which only a bench may use) and the first tiles painted after
// get_album_content answers against the yardstick's (goal: at most 2x). Then
// a 1,000,000-photo album: the time from the answer to the first tiles (the
// layout; goal under 1 s), flings through it against the yardstick's at the
// same size (goals as above), and the page's memory at rest (its script heap
// and the typed arrays' stores, after the page has settled) against the
// 20,000-photo case (goal: at most 10x). The yardstick lays its rows out once
// per album and width, as the page does, so that it stays fast at a million.
//
// Run from frontend/ with VANTRO_PAGE_DIR set to the page's build folder.
// VANTRO_BENCH_SCROLL_PX limits how far each scroll goes (default: the whole
// album, some 790,000 px, about four and a half minutes a page at 3,000 px/s;
// the million-photo flings go 150,000 px); VANTRO_BENCH_RUNS sets how many
// alternated scrolls of page and yardstick give each median (default 5);
// VANTRO_BENCH_ONLY=huge-flings runs only the million-photo flings (no
// 20,000-photo scrolls, first tiles or memory), to compare a change to them;
// VANTRO_BENCH_ONLY=steady only the 20,000-photo scroll at 3,000 px/s.
// VANTRO_BENCH_PROFILE=1 traces the million-photo flings (or with steady,
// that scroll) lightly (tasks and
// garbage collections: is a long task a collection?) and adds two more runs
// of page and yardstick, not in the medians: one under the timeline (what
// each long task spent its time on) and one under an allocation sampling (the
// script functions that allocated the most). VANTRO_BENCH_TRACE_DIR: a folder
// to keep the traces in, for a look in the browser's tools.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { build, chromium, frontend, origin, pageDir, serveFolders } from "./serve.mjs";

const scrollLimit = Number(process.env.VANTRO_BENCH_SCROLL_PX ?? Infinity);
// Scrolls of page and yardstick, alternated (VANTRO_BENCH_RUNS, default 5).
const runs = Number(process.env.VANTRO_BENCH_RUNS ?? 5);
// How far the flings through a million photos go (a whole pass would take a
// quarter of an hour).
const hugeFlingPx = 150_000;
const only = process.env.VANTRO_BENCH_ONLY ?? "";
if (only !== "" && only !== "huge-flings" && only !== "steady") {
  throw new Error(`VANTRO_BENCH_ONLY: unknown part "${only}" (known: huge-flings, steady)`);
}
const hugeFlingsOnly = only === "huge-flings";
const steadyOnly = only === "steady";
const profile = process.env.VANTRO_BENCH_PROFILE === "1";
const album20k = { count: 20_000, days: 600 };
const album1m = { count: 1_000_000, days: 30_000 };

// The yardstick page, built inside node_modules so that its packages resolve
// as the page's do, with the grid's own layout and scroll-range modules.
const yardSource = mkdtempSync(path.join(frontend, "node_modules", ".vantro-yardstick-"));
writeFileSync(path.join(yardSource, "index.html"),
  '<!doctype html><html lang="en"><head><meta charset="UTF-8"><title>yardstick</title></head>' +
  '<body style="margin:0"><div id="root"></div><script type="module" src="./main.js"></script></body></html>');
writeFileSync(path.join(yardSource, "main.js"), `
import { createElement as h, useEffect, useMemo, useRef, useState } from "react";
import { createRoot } from "react-dom/client";
import { dayGap, headerHeight, layoutGrid, overscanRows, tileGap } from "@/screens/album-detail/layout";
import { useRowWindow } from "@/screens/album-detail/row-window";
import { spacerHeight } from "@/screens/album-detail/scroll-range";

const query = new URLSearchParams(location.search);
const width = Number(query.get("width"));
const height = Number(query.get("height"));

function Grid({ photos }) {
  const scrollRef = useRef(null);
  const [inner, setInner] = useState(0);
  useEffect(() => setInner(scrollRef.current.clientWidth), []);
  // Laid out once per album and width, as the page does.
  const layout = useMemo(() => (inner === 0 ? null : layoutGrid(photos, inner, "medium")), [photos, inner]);
  const count = layout?.count ?? 0;
  const starts = layout?.starts ?? empty;
  const { first, last, base, layerTop, layer } = useRowWindow(scrollRef, starts, count, overscanRows);
  const tile = layout?.tile ?? 0;
  const rows = [];
  for (let index = first; index <= last; index += 1) {
    const row = layout.row(index);
    rows.push(h("div", {
      key: row.key, "data-row-index": index,
      style: { position: "absolute", left: 0, top: 0, width: "100%", display: "flex", alignItems: "flex-start", gap: dayGap,
        height: row.height, transform: "translateY(" + (starts[index] - base) + "px)" },
    }, row.days.map((day, dayIndex) =>
      h("div", { key: dayIndex, style: { display: "flex", flexDirection: "column", flexShrink: 0 } },
        day.header ? h("div", { style: { height: headerHeight } }) : null,
        h("div", { style: { display: "flex", gap: tileGap } },
          day.photos.map((photo) => h("div", { key: photo.id, "data-photo-id": photo.id,
            style: { width: tile, height: tile, flexShrink: 0, borderRadius: 2, background: "hsl(" + (photo.id % 360) + " 40% 60%)" } })))))));
  }
  return h("div", { ref: scrollRef, "data-testid": "photo-grid", style: { height: "100%", overflowY: "auto", overflowX: "hidden" } },
    h("div", { style: { position: "relative", width: "100%", height: spacerHeight(starts[count] ?? 0) } },
      h("div", { ref: layer, style: { position: "absolute", left: 0, right: 0, top: 0, transform: "translateY(" + layerTop + "px)" } }, rows)));
}
const empty = new Float64Array(1);

function App() {
  const [photos, setPhotos] = useState(null);
  useEffect(() => {
    window.__VANTRO__.invoke("get_album_content", { albumId: 1 }).then(setPhotos);
  }, []);
  return h("div", { style: { width, height } }, photos === null ? null : h(Grid, { photos }));
}
createRoot(document.getElementById("root")).render(h(App));
`);
const yardDir = path.join(yardSource, "dist");
await build({
  root: yardSource,
  configFile: false,
  logLevel: "warn",
  resolve: { alias: { "@": path.join(frontend, "src") } },
  build: { outDir: yardDir, emptyOutDir: true, modulePreload: false },
});

const stubSource = readFileSync(path.join(frontend, "tests/stub/bridge-stub.js"), "utf8");

// A few colours of photo: per id a 256 px thumbnail and a 1024 px stored
// photo, the stored ones answered after 50 ms as a disk would.
const pngs = await (async () => {
  const { deflateSync } = await import("node:zlib");
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc32 = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const png = (size, [r, g, b]) => {
    const row = Buffer.alloc(1 + size * 3);
    for (let x = 0; x < size; x += 1) row.set([r, g, b], 1 + x * 3);
    const chunk = (type, data) => {
      const length = Buffer.alloc(4);
      length.writeUInt32BE(data.length);
      const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
      const crc = Buffer.alloc(4);
      crc.writeUInt32BE(crc32(body));
      return Buffer.concat([length, body, crc]);
    };
    const header = Buffer.alloc(13);
    header.writeUInt32BE(size, 0);
    header.writeUInt32BE(size, 4);
    header.set([8, 2, 0, 0, 0], 8);
    return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", header),
      chunk("IDAT", deflateSync(Buffer.concat(Array.from({ length: size }, () => row)))), chunk("IEND", Buffer.alloc(0))]);
  };
  const colours = [[200, 40, 40], [40, 160, 60], [40, 60, 200], [200, 160, 40], [120, 40, 160], [40, 160, 180]];
  return { thumbnails: colours.map((c) => png(256, c)), stored: colours.map((c) => png(1024, c)), storedDelayMs: 50 };
})();

const server = await serveFolders({ page: pageDir, yardstick: yardDir }, pngs);
const browser = await chromium.launch({
  executablePath: process.env.VANTRO_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-dev-shm-usage", ...server.browserArgs],
});

async function openContext(root, albumSpec) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, ...server.contextOptions(root) });
  await context.addInitScript((spec) => {
    window.__VANTRO_STUB_SCRIPT__ = {
      answers: {
        get_language: { value: "en" }, get_edition: { value: null }, get_auth_state: { value: "registered" },
        get_user_settings: { value: { userId: 42, email: "ada@example.com", globalNickname: null, encryptionConfigured: true } },
        get_sync_counts: { value: { plannedForUpload: 0, plannedForDownload: 0, waitingForPeer: 0, pendingFiles: 0 } },
        get_album_list_order: { value: "newest" }, list_organisations: { value: [] },
        list_members: { value: [] },
        list_albums: { value: [{ id: 1, webId: 100, caption: "Everything", cover: null, coverThumbnail: null, ecoMode: false,
          organisationId: null, organisationName: null, forbiddenCommands: [], isEncrypted: true }] },
        get_album_content: { photos: spec },
      },
    };
    // The first frame painted with tiles in it.
    window.__firstTiles = new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        if (document.querySelector("[data-photo-id]") === null) return;
        observer.disconnect();
        requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0));
      });
      observer.observe(document, { childList: true, subtree: true });
    });
  }, albumSpec);
  await context.addInitScript({ content: stubSource });
  return context;
}

// Opens the page (and the album in it) or the yardstick; milliseconds from
// get_album_content's answer to the first tiles painted.
async function open(kind, albumSpec, size) {
  const context = await openContext(kind, albumSpec);
  const page = await context.newPage();
  const query = size === undefined ? "" : `?width=${size.width}&height=${size.height}`;
  await page.goto(`${origin}/index.html${query}`);
  if (kind === "page") await page.locator("[data-screen=home] [data-album-id='1']").click({ timeout: 60_000 });
  const painted = await page.evaluate(() => window.__firstTiles);
  const answered = await page.evaluate(() => window.__VANTRO_STUB_ALBUMS__.answeredAt[0]);
  return { context, page, firstTiles: painted - answered };
}

// Scrolls in the page at `speed` px/s, or (flings) by two screen heights
// every 100 ms, until the end or `limit` px; frame intervals and long tasks.
function scroll(page, mode, limit) {
  return page.evaluate(async ({ mode, limit }) => {
    const grid = document.querySelector("[data-testid=photo-grid]");
    grid.scrollTop = 0;
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const longTasks = [];
    const observer = new PerformanceObserver((list) => longTasks.push(...list.getEntries().map((e) => e.duration)));
    observer.observe({ type: "longtask" });
    const end = Math.min(grid.scrollHeight - grid.clientHeight, limit);
    const intervals = [];
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const start = await frame();
    let before = start;
    let position = 0;
    let nextFling = start + 100;
    while (grid.scrollTop < end - 1) {
      const now = await frame();
      intervals.push(now - before);
      if (mode === "steady") {
        position = Math.min(end, position + (3000 * (now - before)) / 1000);
        grid.scrollTop = Math.round(position);
      } else if (now >= nextFling) {
        nextFling += 100;
        grid.scrollTop = Math.min(end, grid.scrollTop + 2 * grid.clientHeight);
      }
      before = now;
    }
    const elapsed = performance.now() - start;
    await new Promise((resolve) => setTimeout(resolve, 200));
    observer.disconnect();
    return { intervals, longTasks, elapsed };
  }, { mode, limit });
}

const p95 = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length * 0.95)] ?? NaN;
// The page's memory at rest: its script heap and the stores of its typed
// arrays, after a full collection, once the page has read the album's answer
// into its own form (it does so in idle time and marks the end).
const heap = async (page) => {
  await page.evaluate(
    () =>
      new Promise((resolve) => {
        const done = () => performance.getEntriesByName("album read into columns").length > 0;
        if (done()) return resolve();
        new PerformanceObserver((list, observer) => {
          if (!done()) return;
          observer.disconnect();
          resolve();
        }).observe({ type: "mark" });
        setTimeout(resolve, 60_000);
      }),
  );
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("HeapProfiler.collectGarbage");
  const { usedSize, backingStorageSize } = await cdp.send("Runtime.getHeapUsage");
  await cdp.detach();
  return usedSize + (backingStorageSize ?? 0);
};
const mb = (bytes) => `${(bytes / 1024 / 1024).toFixed(1)} MB`;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// Page and yardstick scrolled alternately `runs` times; medians of the p95s.
async function compare(pageRun, yardRun, modes, limit, traceLongTasks = false) {
  for (const mode of modes) {
    const results = { page: [], yardstick: [] };
    const longTasks = { page: [], yardstick: [] };
    const collections = { page: [], yardstick: [] };
    for (let i = 0; i < runs; i += 1) {
      for (const [name, run] of [["page", pageRun], ["yardstick", yardRun]]) {
        if (!traceLongTasks) {
          results[name].push(await scroll(run, mode, limit));
          continue;
        }
        const traced = await tracedScroll(run, name, mode, limit, lightTrace);
        results[name].push(traced.run);
        longTasks[name].push(...longTasksWithCollections(traced));
        collections[name].push(...outermost(traced.main.filter(isGc)));
      }
    }
    const pageP95 = median(results.page.map((run) => p95(run.intervals)));
    const bareP95 = median(results.yardstick.map((run) => p95(run.intervals)));
    const label = mode === "steady" ? "3,000 px/s" : "flings of two screens per 100 ms";
    console.log(`${label} (median of ${runs}): p95 frame interval page ${pageP95.toFixed(1)} ms, yardstick ${bareP95.toFixed(1)} ms, ratio ${(pageP95 / bareP95).toFixed(2)}x (goal: at most 1.25x)`);
    for (const [name, list] of Object.entries(results)) {
      const tasks = list.flatMap((run) => run.longTasks);
      const total = tasks.reduce((sum, d) => sum + d, 0);
      const elapsed = list.reduce((sum, run) => sum + run.elapsed, 0);
      const frames = list.reduce((sum, run) => sum + run.intervals.length, 0);
      console.log(`  ${name}: ${frames} frames in ${(elapsed / 1000).toFixed(1)} s; long tasks ${tasks.length} (over 50 ms: ${tasks.filter((d) => d > 50).length}, longest ${Math.max(0, ...tasks).toFixed(0)} ms), ${((100 * total) / elapsed).toFixed(1)} % of the scroll time (goal: none, under 5 %)`);
      // The worst frames, long tasks or not: the intervals of two frames or
      // more, and the longest.
      const intervals = list.flatMap((run) => run.intervals);
      console.log(`    frames of 2 intervals or more (over 25 ms): ${intervals.filter((d) => d > 25).length}, of 3 or more (over 41.7 ms): ${intervals.filter((d) => d > 41.7).length}, longest ${Math.max(0, ...intervals).toFixed(1)} ms`);
      if (!traceLongTasks) continue;
      const pauses = (prefix) => {
        const list = collections[name].filter((e) => e.name.startsWith(prefix)).map((e) => e.dur);
        return `${list.length} (${ms(list.reduce((sum, d) => sum + d, 0))} ms, longest ${ms(Math.max(0, ...list))} ms)`;
      };
      console.log(`    traced: scavenges ${pauses("V8.GC_SCAVENGER")}, mark-compact pauses ${pauses("V8.GC_MARK_COMPACTOR")}, ` +
        `incremental marking steps ${pauses("V8.GC_MC_INCREMENTAL")}; tasks over 50 ms ${longTasks[name].length === 0 ? "none" : longTasks[name].join("; ")}`);
    }
  }
}

// Traces of a run: the main thread's events of the renderer that runs the
// page (found by a mark the page makes; the other page's renderer is in the
// trace too).
const ms = (us) => (us / 1000).toFixed(1);
const isTask = (e) => e.name === "ThreadControllerImpl::RunTask";
const isGc = (e) => e.name.startsWith("V8.GC_") && !e.name.includes("BACKGROUND");
// Light enough to leave the frames as they are: the tasks and collections.
const lightTrace = ["toplevel", "disabled-by-default-v8.gc"];
const within = (main, task, keep) => main.filter((e) => e !== task && e.ts >= task.ts && e.ts < task.ts + task.dur && keep(e));
// Outermost events only, so that nested steps do not count twice.
const outermost = (events) => {
  let until = -Infinity;
  return events.filter((e) => {
    if (e.ts < until) return false;
    until = e.ts + e.dur;
    return true;
  });
};
let traces = 0;
async function tracedScroll(page, name, mode, limit, categories) {
  const mark = `traced ${name} run ${(traces += 1)}`;
  await browser.startTracing(page, { categories: [...categories, "blink.user_timing"] });
  await page.evaluate((text) => performance.mark(text), mark);
  const run = await scroll(page, mode, limit);
  const traced = await browser.stopTracing();
  if (process.env.VANTRO_BENCH_TRACE_DIR) writeFileSync(path.join(process.env.VANTRO_BENCH_TRACE_DIR, `${mark.replaceAll(" ", "-")}.json`), traced);
  const parsed = JSON.parse(traced.toString("utf8"));
  const events = parsed.traceEvents ?? parsed;
  const marked = events.find((e) => e.name === mark);
  const pid = marked?.pid;
  const main = events.filter((e) => e.ph === "X" && e.pid === pid && e.tid === pid).sort((x, y) => x.ts - y.ts || y.dur - x.dur);
  // The scroll starts a second after the mark.
  return { run, main, start: (marked?.ts ?? 0) + 1_000_000 };
}
// The tasks over 50 ms of a lightly traced run, each with when it started in
// the scroll and the collections in it.
function longTasksWithCollections({ main, start, run }) {
  return main
    .filter((e) => isTask(e) && e.dur > 50_000)
    .map((task) => {
      const gc = outermost(within(main, task, isGc));
      const posted = task.args?.src_func ?? task.args?.src?.function_name ?? "";
      return `${ms(task.dur)} ms at ${((task.ts - start) / 1e6).toFixed(2)} s of ${(run.elapsed / 1000).toFixed(1)}${posted === "" ? "" : ` (${posted})`} (collections ${ms(gc.reduce((sum, e) => sum + e.dur, 0))} ms${gc.length === 0 ? "" : `: ${gc.map((e) => e.name.replace("V8.GC_", "")).join(", ")}`})`;
    });
}

// One more fling run under the timeline trace (what each long task spent its
// time on), and one under a sampling of allocations (bytes by allocating
// function).
async function profiled(name, page, limit, mode) {
  // The timeline slows every frame, so there are more long tasks in it.
  {
    const { main } = await tracedScroll(page, name, mode, limit, ["toplevel", "devtools.timeline", "v8", "disabled-by-default-v8.gc"]);
    const kinds = [
      ["collections", ["MinorGC", "MajorGC"]],
      ["script in scroll events", ["EventDispatch"]],
      ["style", ["UpdateLayoutTree"]],
      ["layout", ["Layout"]],
      ["paint", ["PrePaint", "Paint", "Layerize"]],
    ];
    const tasks = main.filter((e) => isTask(e) && e.dur > 50_000);
    const parts = (task) =>
      kinds.map(([label, names]) => `${label} ${ms(within(main, task, (e) => names.includes(e.name)).reduce((s, e) => s + e.dur, 0))}`).join(", ");
    console.log(`  traced ${name} run (timeline): ${tasks.length} tasks over 50 ms`);
    for (const task of tasks) console.log(`    long task ${ms(task.dur)} ms: ${parts(task)}`);
    // The longest tasks whatever their length: what the worst frames of a
    // run spend their time on even when none of them passes 50 ms.
    const longest = main.filter(isTask).sort((x, y) => y.dur - x.dur).slice(0, 8);
    for (const task of longest) {
      // And the steps directly under the task, the dearest first.
      const steps = new Map();
      for (const e of outermost(within(main, task, () => true))) steps.set(e.name, (steps.get(e.name) ?? 0) + e.dur);
      const dearest = [...steps].sort((x, y) => y[1] - x[1]).slice(0, 5).map(([step, dur]) => `${step} ${ms(dur)}`);
      console.log(`    one of the longest tasks ${ms(task.dur)} ms: ${parts(task)}; steps: ${dearest.join(", ")}`);
    }
    const styles = main.filter((e) => e.name === "UpdateLayoutTree" && e.dur > 1000);
    console.log(`    style recalculations over 1 ms: ${styles.length}, ${ms(styles.reduce((s, e) => s + e.dur, 0))} ms, ` +
      `${styles.reduce((s, e) => s + (e.args?.elementCount ?? 0), 0)} elements`);
  }

  const cdp = await page.context().newCDPSession(page);
  await cdp.send("HeapProfiler.enable");
  await cdp.send("HeapProfiler.startSampling", {
    samplingInterval: 8192,
    includeObjectsCollectedByMajorGC: true,
    includeObjectsCollectedByMinorGC: true,
  });
  const sampledRun = await scroll(page, mode, limit);
  const { profile: sampled } = await cdp.send("HeapProfiler.stopSampling");
  await cdp.detach();

  // Bytes sampled per allocating function (the page's script and React).
  const bytes = new Map();
  let total = 0;
  const walk = (node) => {
    const { functionName, url, lineNumber, columnNumber } = node.callFrame;
    const where = `${functionName || "(anonymous)"} ${url.split("/").pop()}:${lineNumber + 1}:${columnNumber + 1}`;
    bytes.set(where, (bytes.get(where) ?? 0) + node.selfSize);
    total += node.selfSize;
    node.children.forEach(walk);
  };
  walk(sampled.head);
  console.log(`    allocated (sampled) ${mb(total)}, ${((total / sampledRun.intervals.length) / 1024).toFixed(0)} kB a frame (a run of its own); most by:`);
  for (const [where, size] of [...bytes].sort((a, b) => b[1] - a[1]).slice(0, 12)) console.log(`      ${mb(size)} ${where}`);
}

let size = null;
let heap20k = null;
if (!hugeFlingsOnly) {
  const real = await open("page", album20k);
  size = await real.page.getByTestId("photo-grid").evaluate((el) => ({ width: el.offsetWidth, height: el.offsetHeight }));
  heap20k = await heap(real.page);
  const yard = await open("yardstick", album20k, size);
  console.log(`20,000 photos over 600 days, grid ${size.width} x ${size.height} px, medium`);
  console.log(`first tiles painted after get_album_content answers: page ${real.firstTiles.toFixed(1)} ms, yardstick ${yard.firstTiles.toFixed(1)} ms, ratio ${(real.firstTiles / yard.firstTiles).toFixed(2)}x (goal: at most 2x)`);
  await compare(real.page, yard.page, steadyOnly ? ["steady"] : ["steady", "flings"], scrollLimit, steadyOnly && profile);
  if (steadyOnly && profile) {
    for (const [name, run] of [["page", real.page], ["yardstick", yard.page]]) await profiled(name, run, scrollLimit, "steady");
  }
  await yard.context.close();
  await real.context.close();
}

// The million-photo album.
if (!steadyOnly) {
  const huge = await open("page", album1m);
  size ??= await huge.page.getByTestId("photo-grid").evaluate((el) => ({ width: el.offsetWidth, height: el.offsetHeight }));
  // Also waits for the page to read the album into its own form, so that the
  // flings never share the main thread with that.
  const heap1m = await heap(huge.page);
  const hugeYard = await open("yardstick", album1m, size);
  if (!hugeFlingsOnly) {
    console.log(`1,000,000 photos over 30,000 days: get_album_content answered to first tiles painted (the layout) page ${huge.firstTiles.toFixed(0)} ms (goal: under 1 s), yardstick ${hugeYard.firstTiles.toFixed(0)} ms`);
    console.log(`page memory at rest (script heap and typed arrays): 20,000 photos ${mb(heap20k)}, 1,000,000 photos ${mb(heap1m)}, ratio ${(heap1m / heap20k).toFixed(2)}x (goal: at most 10x)`);
  }
  await compare(huge.page, hugeYard.page, ["flings"], Math.min(scrollLimit, hugeFlingPx), profile);
  if (profile) {
    for (const [name, run] of [["page", huge.page], ["yardstick", hugeYard.page]]) {
      await profiled(name, run, Math.min(scrollLimit, hugeFlingPx), "flings");
    }
  }
  await hugeYard.context.close();
  await huge.context.close();
}

await browser.close();
await server.close();
rmSync(yardSource, { recursive: true, force: true });
