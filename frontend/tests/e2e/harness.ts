// The browser suite's harness. Each test gets a fresh browser context on a
// test origin whose routes serve the page's production build with the
// program's content security policy; the bridge is the scripted stub
// (tests/stub/bridge-stub.js). A policy violation, an uncaught error or an
// unexpected console error fails the test.
import { readFileSync } from "node:fs";
import path from "node:path";
import { deflateSync } from "node:zlib";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { expect } from "vitest";
import type { AlbumListItem, UserSettings } from "@/bridge/forms";
import type { StubControl, StubScript } from "../stub/bridge-stub";

export const origin = "http://vantro.test";
// The header the program sends with /index.html.
export const pagePolicy = "default-src 'self' vantro-ipc:; img-src 'self' vantro-file:";

const pageDir = process.env.VANTRO_PAGE_DIR ?? path.resolve(import.meta.dirname, "../../dist");
const stubSource = readFileSync(path.resolve(import.meta.dirname, "../stub/bridge-stub.js"), "utf8");

const types: Record<string, string> = {
  html: "text/html",
  js: "text/javascript",
  css: "text/css",
  png: "image/png",
  woff2: "font/woff2",
};

export function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.VANTRO_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
  });
}

// A small opaque PNG of one colour: the photos the stub's file route serves.
export function pngOfColour(width: number, height: number, [r, g, b]: [number, number, number]): Buffer {
  const row = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; x += 1) row.set([r, g, b], 1 + x * 3);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  const chunk = (type: string, data: Buffer) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

function crc32(bytes: Buffer): number {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; k += 1) crc = crc & 1 ? (crc >>> 1) ^ 0xedb88320 : crc >>> 1;
  }
  return (crc ^ 0xffffffff) >>> 0;
}

export interface PageOptions {
  script?: StubScript;
  viewport?: { width: number; height: number };
  // Photos by local path, served through the stub's fileUrl.
  files?: Record<string, Buffer>;
  // The generated albums' photos (see photoFixtures below).
  photoFixtures?: PhotoFixtures;
  // Console errors the test expects (their first argument's text).
  expectedConsoleErrors?: string[];
  colorScheme?: "light" | "dark";
  // Another build to serve than the page's.
  pageDir?: string;
}

export interface OpenedPage {
  page: Page;
  context: BrowserContext;
  consoleErrors: string[];
  dialogs: string[];
  // Checks what every test must hold and closes the context.
  close(): Promise<void>;
}

// Answers every shell needs before it draws: English, no edition, signed out.
export const signedOut: StubScript["answers"] = {
  get_language: { value: "en" },
  get_edition: { value: null },
  get_auth_state: { value: "not-auth" },
};

export const testUser = { userId: 42, email: "ada@example.com", globalNickname: null, encryptionConfigured: true };
// The settings of testUser's account as a fresh account has them.
export const testUserSettings: UserSettings = {
  ...testUser,
  localStorageRoot: "/home/ada/Vantro",
  downloadPolicy: "return album.name",
};

// What the screens ask for as soon as they show, answered as a quiet account
// would be: the QR sign-in waits for a phone, nothing to sync, no
// organisation, empty albums. A test's own answers replace these.
export const screenDefaults: NonNullable<StubScript["answers"]> = {
  start_qr_login: { defer: true },
  get_user_settings: { value: testUserSettings },
  get_sync_counts: { value: { plannedForUpload: 0, plannedForDownload: 0, waitingForPeer: 0, pendingFiles: 0 } },
  get_album_list_order: { value: "newest" },
  list_organisations: { value: [] },
  get_album_content: { value: [] },
  list_members: { value: [{ userId: testUser.userId, nickname: "Ada", lastSeen: null, isMe: true }] },
  // The user settings and the log viewer: nobody to add to an organisation,
  // an empty log.
  list_known_users: { value: [] },
  read_logs: { value: [] },
  // The download-policy editor previews its sample as soon as it has loaded.
  preview_download_policy: { value: "/home/ada/Vantro/2024/Holidays/2024-07-14 18h05m09.jpg" },
};

export function album(id: number, caption: string): AlbumListItem {
  return {
    id,
    webId: id * 100,
    caption,
    cover: null,
    coverThumbnail: null,
    ecoMode: false,
    organisationId: null,
    organisationName: null,
    forbiddenCommands: [],
    isEncrypted: true,
  };
}

export async function openPage(browser: Browser, options: PageOptions = {}): Promise<OpenedPage> {
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 1280, height: 800 },
    colorScheme: options.colorScheme ?? "light",
  });
  await context.route(`${origin}/**`, async (route) => {
    const url = new URL(route.request().url());
    if (url.pathname.startsWith("/__files__/")) {
      const local = decodeURIComponent(url.pathname.slice("/__files__".length));
      const bytes = options.files?.[local] ?? (await options.photoFixtures?.serve(local));
      await route.fulfill(bytes ? { status: 200, contentType: "image/png", body: bytes } : { status: 404, body: "" });
      return;
    }
    const file = url.pathname === "/" ? "/index.html" : url.pathname;
    let body: Buffer;
    try {
      body = readFileSync(path.join(options.pageDir ?? pageDir, path.normalize(file)));
    } catch {
      await route.fulfill({ status: 404, body: "" });
      return;
    }
    const headers: Record<string, string> = { "Content-Type": types[file.split(".").pop() ?? ""] ?? "application/octet-stream" };
    if (file === "/index.html") headers["Content-Security-Policy"] = pagePolicy;
    await route.fulfill({ status: 200, headers, body });
  });
  // Anything off the test origin is a fault of the page.
  await context.route((url) => !url.href.startsWith(origin), (route) => route.abort());

  await context.addInitScript(() => {
    const seen: string[] = [];
    Object.defineProperty(window, "__VIOLATIONS__", { value: seen });
    document.addEventListener("securitypolicyviolation", (e) => {
      seen.push(`${e.violatedDirective} ${e.blockedURI} ${e.sample}`);
    });
  });
  const script = options.script ?? { answers: signedOut };
  await context.addInitScript((script) => {
    window.__VANTRO_STUB_SCRIPT__ = script;
  }, { ...script, answers: { ...screenDefaults, ...script.answers } });
  await context.addInitScript({ content: stubSource });

  const page = await context.newPage();
  const consoleErrors: string[] = [];
  const pageErrors: string[] = [];
  const dialogs: string[] = [];
  page.on("console", (message) => {
    if (message.type() === "error") consoleErrors.push(message.text());
  });
  page.on("pageerror", (error) => pageErrors.push(String(error)));
  page.on("dialog", (dialog) => {
    dialogs.push(dialog.message());
    void dialog.dismiss();
  });

  return {
    page,
    context,
    consoleErrors,
    dialogs,
    async close() {
      try {
        const violations = await page.evaluate(() => (window as unknown as { __VIOLATIONS__: string[] }).__VIOLATIONS__);
        expect(violations, "content security policy violations").toEqual([]);
        expect(pageErrors, "uncaught errors in the page").toEqual([]);
        const unexpected = consoleErrors.filter(
          (text) => !(options.expectedConsoleErrors ?? []).some((expected) => text.startsWith(expected)),
        );
        expect(unexpected, "console errors").toEqual([]);
      } finally {
        await context.close();
      }
    },
  };
}

// Loads the page and waits until the root has drawn something.
export async function load(opened: OpenedPage): Promise<Page> {
  await opened.page.goto(`${origin}/index.html`);
  await opened.page.waitForFunction(() => document.getElementById("root")!.childElementCount > 0);
  return opened.page;
}

// Resolves once the page has acted on everything queued before the call: an
// answer's continuations, the render React scheduled for them (a task of its
// own) and the frame that shows it. What a check that something did not
// happen waits for: an order of events, not a time a slow machine can miss.
export async function settled(page: Page): Promise<void> {
  await page.evaluate(
    () => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(() => requestAnimationFrame(() => done()), 0))),
  );
}

// Resolves once every running animation and transition of the page that
// ends (a panel that slides open; not a spinner's endless turn) has ended.
export async function animationsDone(page: Page): Promise<void> {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((animation) => animation.effect?.getComputedTiming().endTime !== Infinity)
        // One cancelled on the way (its element removed) has ended too.
        .map((animation) => animation.finished.catch(() => undefined)),
    ).then(() => undefined),
  );
}

export interface StubDriver {
  calls(cmd?: string): Promise<{ cmd: string; args: Record<string, unknown> }[]>;
  // Runs `fn` in the page with the stub's control and a JSON argument.
  run<A, T>(fn: (stub: StubControl, arg: A) => T, arg?: A): Promise<T>;
}

export function stub(page: Page): StubDriver {
  return {
    calls: (cmd) =>
      page.evaluate((name) => window.__VANTRO_STUB__.calls.filter((c) => name === null || c.cmd === name), cmd ?? null),
    run: (fn, arg) =>
      page.evaluate(`(${fn.toString()})(window.__VANTRO_STUB__, ${JSON.stringify(arg ?? null)})`),
  };
}

// From the album view, through its toolbar's menu.
export async function openAlbumSettings(page: Page): Promise<void> {
  await page.getByTestId("album-toolbar").getByRole("button", { name: "More actions" }).click();
  await page.getByRole("menuitem", { name: "Album settings" }).click();
}

// The photos of the stub's generated albums (answers {photos: {count, days}}):
// per id a thumbnail and a stored photo, made at set-up from a few colours
// and served through the stub's fileUrl route, which counts the requests in
// flight. Stored photos are held `storedDelayMs` before they are answered, so
// that requests running side by side overlap and can be counted.
export interface PhotoFixtures {
  serve(local: string): Promise<Buffer | undefined>;
  // Requests being answered now, and the most ever at once, by kind.
  inFlight: { stored: number; thumbnails: number };
  maxInFlight: { stored: number; thumbnails: number };
  // Every request in arrival order: its kind and photo id.
  requests: { kind: "stored" | "thumbnails"; id: number }[];
}

export function photoFixtures(count: number, storedDelayMs = 150): PhotoFixtures {
  const colours: [number, number, number][] = [
    [200, 40, 40], [40, 160, 60], [40, 60, 200], [200, 160, 40], [120, 40, 160], [40, 160, 180],
  ];
  const thumbnails = colours.map((colour) => pngOfColour(32, 32, colour));
  const stored = colours.map(([r, g, b]) => pngOfColour(96, 96, [255 - r, 255 - g, 255 - b]));
  const fixtures: PhotoFixtures = {
    inFlight: { stored: 0, thumbnails: 0 },
    maxInFlight: { stored: 0, thumbnails: 0 },
    requests: [],
    async serve(local) {
      const match = /^\/(albums\/generated|thumbnails)\/(\d+)\.png$/.exec(local);
      const id = Number(match?.[2]);
      if (match === null || !(id >= 1 && id <= count)) return undefined;
      const kind = match[1] === "thumbnails" ? "thumbnails" : "stored";
      fixtures.requests.push({ kind, id });
      fixtures.inFlight[kind] += 1;
      fixtures.maxInFlight[kind] = Math.max(fixtures.maxInFlight[kind], fixtures.inFlight[kind]);
      try {
        if (kind === "stored") await new Promise((resolve) => setTimeout(resolve, storedDelayMs));
        return (kind === "stored" ? stored : thumbnails)[id % colours.length];
      } finally {
        fixtures.inFlight[kind] -= 1;
      }
    },
  };
  return fixtures;
}
