// What the page benchmarks share: the page's folder and its packages (they
// run from frontend/), the page's test origin, and the file server that
// serves build folders (and the grid's photos) there.
//
// The server is a process of its own on the cores this one may not use: run
// the benchmark under `taskset -c 6,7` and the browser (which inherits the
// pinning) is measured on cores 6 and 7 while the files are served from the
// others, as the program serves its page and photos from a process of its
// own. VANTRO_BENCH_SERVE_CORES names the server's cores instead; a run that
// may use every core serves from all of them.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath, pathToFileURL } from "node:url";

export const frontend = process.cwd();
export const pageRequire = createRequire(path.join(frontend, "package.json"));
const load = (name) => import(pathToFileURL(pageRequire.resolve(name)).href);
export const { chromium } = (await load("playwright-core")).default;
export const { build } = await load("vite");
export const pageDir = process.env.VANTRO_PAGE_DIR ?? path.join(frontend, "dist");

export const origin = "http://vantro.test";

// "0-3,6" → [0, 1, 2, 3, 6].
const coreList = (text) =>
  text
    .trim()
    .split(",")
    .filter((part) => part !== "")
    .flatMap((part) => {
      const [low, high = low] = part.split("-").map(Number);
      return Array.from({ length: high - low + 1 }, (_, i) => low + i);
    });
const allowedCores = () => coreList(/^Cpus_allowed_list:\s*(.*)$/m.exec(readFileSync("/proc/self/status", "utf8"))[1]);
const onlineCores = () => coreList(readFileSync("/sys/devices/system/cpu/online", "utf8"));

/** Starts the file server for `roots` ({name: build folder}) and, when given,
 * the generated albums' photos ({thumbnails, stored: [Buffer], storedDelayMs}).
 * Each browser context picks its folder with `contextOptions(name)`. */
export async function serveFolders(roots, photos) {
  const allowed = allowedCores();
  const others = onlineCores().filter((core) => !allowed.includes(core));
  const cores = process.env.VANTRO_BENCH_SERVE_CORES ?? others.join(",");
  const configDir = mkdtempSync(path.join(os.tmpdir(), "vantro-bench-serve-"));
  const config = path.join(configDir, "config.json");
  const base64 = (list) => list.map((image) => image.toString("base64"));
  writeFileSync(config, JSON.stringify({
    roots,
    photos: photos && { thumbnails: base64(photos.thumbnails), stored: base64(photos.stored), storedDelayMs: photos.storedDelayMs },
  }));
  const script = fileURLToPath(new URL("./file_server.mjs", import.meta.url));
  const command = cores === "" ? [process.execPath, script, config] : ["taskset", "-c", cores, process.execPath, script, config];
  const child = spawn(command[0], command.slice(1), { stdio: ["ignore", "pipe", "inherit"] });
  const port = await new Promise((resolve, reject) => {
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`the file server ended with ${code} before it listened`)));
    createInterface({ input: child.stdout }).once("line", (line) => resolve(Number(line)));
  });
  child.removeAllListeners("exit");
  rmSync(configDir, { recursive: true, force: true });
  console.log(`files served from ${cores === "" ? "the browser's own cores" : `cores ${cores}`}, the browser on cores ${allowed.join(",")}`);
  return {
    // Chromium asks the server for the page's origin.
    browserArgs: [`--host-resolver-rules=MAP vantro.test 127.0.0.1:${port}`],
    contextOptions: (root) => ({ extraHTTPHeaders: { "x-vantro-bench-root": root } }),
    close: () =>
      new Promise((resolve) => {
        child.once("exit", resolve);
        child.kill();
      }),
  };
}
