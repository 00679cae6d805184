// What the page benchmarks share: the page's folder and its packages (they
// run from frontend/), the page's test origin, the content security policy
// the program sends with it, and the files of a build folder served there
// through Playwright's routing.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { pathToFileURL } from "node:url";

export const frontend = process.cwd();
export const pageRequire = createRequire(path.join(frontend, "package.json"));
const load = (name) => import(pathToFileURL(pageRequire.resolve(name)).href);
export const { chromium } = (await load("playwright-core")).default;
export const { build } = await load("vite");
export const pageDir = process.env.VANTRO_PAGE_DIR ?? path.join(frontend, "dist");

export const origin = "http://vantro.test";
export const policy = "default-src 'self' vantro-ipc:; img-src 'self' vantro-file:";
const types = { html: "text/html", js: "text/javascript", css: "text/css", png: "image/png", woff2: "font/woff2" };

// Answers a routed request with the file of `dir` at its path, 404 when none.
export async function fulfilFromFolder(route, dir) {
  const file = new URL(route.request().url()).pathname;
  try {
    const body = readFileSync(path.join(dir, path.normalize(file)));
    const headers = { "Content-Type": types[file.split(".").pop()] ?? "application/octet-stream" };
    if (file === "/index.html") headers["Content-Security-Policy"] = policy;
    await route.fulfill({ status: 200, headers, body });
  } catch {
    await route.fulfill({ status: 404, body: "" });
  }
}
