// The page's boot, by hand (make bench): time from navigation to the first
// paint of the home screen (the stub answering at once, 50 albums) against a
// bare page of the same origin that renders one React element; the median of
// 10 loads each, in one run. Goal: at most 2x. Also prints the brotli sizes
// of the script and the style sheet (goals 300 KB and 25 KB), and the same
// ratio for the page with its root drawing only the bare page's element: what
// the script's size and the boot cost, apart from the home screen's first
// render.
//
// Run from frontend/ with VANTRO_PAGE_DIR set to the page's build folder.
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { build, chromium, frontend, origin, pageDir, pageRequire, serveFolders } from "./serve.mjs";

const loads = 10;

// The bare page: React rendering one element, built the same way.
const bareSource = mkdtempSync(path.join(os.tmpdir(), "vantro-bare-"));
writeFileSync(path.join(bareSource, "index.html"),
  '<!doctype html><html lang="en"><head><meta charset="UTF-8"><title>bare</title></head>' +
  '<body><div id="root"></div><script type="module" src="./main.js"></script></body></html>');
writeFileSync(path.join(bareSource, "main.js"),
  'import { createElement } from "react";\nimport { createRoot } from "react-dom/client";\n' +
  'createRoot(document.getElementById("root")).render(createElement("p", { "data-screen": "home" }, "Vantro"));\n');
const bareDir = path.join(bareSource, "dist");
await build({
  root: bareSource,
  configFile: false,
  logLevel: "warn",
  resolve: { alias: { react: path.dirname(pageRequire.resolve("react/package.json")), "react-dom": path.dirname(pageRequire.resolve("react-dom/package.json")) } },
  build: { outDir: bareDir, emptyOutDir: true, modulePreload: false },
});

// The floor: the page built as it is, its boot included, except that the
// root draws the bare page's element; the real root stays in the script.
// The stand-in lives inside the page's folder, where its imports resolve.
const floorSource = mkdtempSync(path.join(frontend, ".boot-floor-"));
const floorDir = path.join(floorSource, "dist");
const floorRoot = path.join(floorSource, "floor-root.tsx");
try {
  writeFileSync(floorRoot,
    'import { createElement } from "react";\nimport { App as PageApp } from "@/App";\n' +
    'export function App(props: object) {\n' +
    '  return location.hash === "#app" ? createElement(PageApp, props) : createElement("p", { "data-screen": "home" }, "Vantro");\n}\n');
  await build({
    configFile: path.join(frontend, "vite.config.ts"),
    logLevel: "warn",
    plugins: [{
      name: "floor-root",
      enforce: "pre",
      resolveId: (source, importer) => (source === "./App" && importer?.endsWith("/src/main.tsx") ? floorRoot : null),
    }],
    build: { outDir: floorDir, emptyOutDir: true },
  });
} catch (error) {
  rmSync(floorSource, { recursive: true, force: true });
  throw error;
}

const albums = Array.from({ length: 50 }, (_, i) => ({
  id: i + 1, webId: (i + 1) * 100, caption: `Album ${i + 1}`, cover: null, coverThumbnail: null, ecoMode: false,
  organisationId: null, organisationName: null, forbiddenCommands: [], isEncrypted: true,
}));
const stubSource = readFileSync(path.join(frontend, "tests/stub/bridge-stub.js"), "utf8");

const server = await serveFolders({ bare: bareDir, page: pageDir, floor: floorDir });
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", ...server.browserArgs] });

// Milliseconds from navigation start to the first frame drawn after the
// home screen's element exists.
async function timeLoad(root) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, ...server.contextOptions(root) });
  await context.addInitScript((list) => {
    window.__VANTRO_STUB_SCRIPT__ = {
      answers: {
        get_language: { value: "en" }, get_edition: { value: null },
        get_auth_state: { value: "registered" }, list_albums: { value: list },
      },
    };
    window.__homePainted = new Promise((resolve) => {
      const seen = () => {
        const home = document.querySelector("[data-screen=home]");
        return home !== null && (home.querySelectorAll("[data-album-id]").length === list.length || home.tagName === "P");
      };
      const observer = new MutationObserver(() => {
        if (!seen()) return;
        observer.disconnect();
        requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0));
      });
      observer.observe(document, { childList: true, subtree: true });
    });
  }, albums);
  await context.addInitScript({ content: stubSource });
  const page = await context.newPage();
  await page.goto(`${origin}/index.html`);
  const time = await page.evaluate(() => window.__homePainted);
  await context.close();
  return time;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const page = [];
const bare = [];
const floor = [];
for (let i = 0; i < loads; i += 1) {
  bare.push(await timeLoad("bare"));
  page.push(await timeLoad("page"));
  floor.push(await timeLoad("floor"));
}
await browser.close();
await server.close();
rmSync(bareSource, { recursive: true, force: true });
rmSync(floorSource, { recursive: true, force: true });

const pageMedian = median(page);
const bareMedian = median(bare);
console.log(`home screen, first paint (median of ${loads}): ${pageMedian.toFixed(1)} ms`);
console.log(`bare React page, first paint (median of ${loads}): ${bareMedian.toFixed(1)} ms`);
console.log(`ratio: ${(pageMedian / bareMedian).toFixed(2)}x (goal: at most 2x)`);
const floorMedian = median(floor);
console.log(`of which the page drawing only the bare element (median of ${loads}): ` +
  `${floorMedian.toFixed(1)} ms, ${(floorMedian / bareMedian).toFixed(2)}x`);

const assets = path.join(pageDir, "assets");
const brotli = (file) =>
  brotliCompressSync(readFileSync(path.join(assets, file)), { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
for (const [extension, goal] of [["js", 300], ["css", 25]]) {
  for (const file of readdirSync(assets).filter((name) => name.endsWith(`.${extension}`))) {
    console.log(`${file}: ${(brotli(file) / 1024).toFixed(1)} KB brotli (goal: ${goal} KB)`);
  }
}
