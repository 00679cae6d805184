// The page benchmarks' file server, a process of its own so that it can run
// on other cores than the browser it serves (serve.mjs starts it): the
// program serves its page and its photos from its own process, so their
// serving is none of the measured page's work. Answers on 127.0.0.1 at a
// port of the system's choice, which it prints as its first line.
//
// Argument: a JSON file {roots, photos}. `roots` names the build folders it
// serves; a request picks one by its "x-vantro-bench-root" header (a browser
// context sends it with every request), so that every page has the page's
// own origin. `photos` (optional): {thumbnails, stored, storedDelayMs}, the
// images (base64) answered for the generated albums' photos: photo `id` gets
// thumbnails[id % n] at /__files__/thumbnails/<id>.png and stored[id % n] at
// /__files__/albums/generated/<id>.png, the stored ones after storedDelayMs
// as a disk would.
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";

const config = JSON.parse(readFileSync(process.argv[2], "utf8"));
const policy = "default-src 'self' vantro-ipc:; img-src 'self' vantro-file:";
const types = { html: "text/html", js: "text/javascript", css: "text/css", png: "image/png", woff2: "font/woff2" };
const photos = config.photos && {
  thumbnails: config.photos.thumbnails.map((image) => Buffer.from(image, "base64")),
  stored: config.photos.stored.map((image) => Buffer.from(image, "base64")),
  storedDelayMs: config.photos.storedDelayMs,
};

// Files are read once and kept, as the program keeps its page.
const kept = new Map();
function fileOf(dir, file) {
  const root = path.resolve(dir);
  const key = path.join(root, path.normalize(file));
  if (!key.startsWith(root + path.sep)) return null;
  if (!kept.has(key)) {
    try {
      kept.set(key, readFileSync(key));
    } catch {
      kept.set(key, null);
    }
  }
  return kept.get(key);
}

const server = createServer((request, response) => {
  const file = new URL(request.url, "http://localhost").pathname;
  const photo = photos && /^\/__files__\/(albums\/generated|thumbnails)\/(\d+)\.png$/.exec(file);
  if (photo) {
    const thumbnail = photo[1] === "thumbnails";
    const list = thumbnail ? photos.thumbnails : photos.stored;
    const body = list[Number(photo[2]) % list.length];
    const send = () => response.writeHead(200, { "Content-Type": "image/png", "Content-Length": body.length }).end(body);
    if (thumbnail) send();
    else setTimeout(send, photos.storedDelayMs);
    return;
  }
  const dir = config.roots[request.headers["x-vantro-bench-root"]];
  const body = dir === undefined ? null : fileOf(dir, file);
  if (body === null) {
    response.writeHead(404, { "Content-Length": 0 }).end();
    return;
  }
  const headers = { "Content-Type": types[file.split(".").pop()] ?? "application/octet-stream", "Content-Length": body.length };
  if (file === "/index.html") headers["Content-Security-Policy"] = policy;
  response.writeHead(200, headers).end(body);
});
server.keepAliveTimeout = 60_000;
server.listen(0, "127.0.0.1", () => console.log(server.address().port));
