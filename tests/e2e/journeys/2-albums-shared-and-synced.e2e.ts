// Journeys 2, 3, 4 and 6, in this order, on the same three people (seeded
// and signed in; journey 1 covers signing in):
//   2. A creates an album, adds photos (and a file that is not one), shares
//      it; headless B joins from the link and writes byte-identical copies
//      where its download policy says.
//   3. C, windowed, joins by pasting the link; C adds a photo and A's open
//      album shows it with no action on A.
//   4. A shares a second album; with C's window hidden, a second start of the
//      program with the link on C's bus ends at once, maps C's window and its
//      page opens the joined album.
//   6. With A's window closed, C adds a photo; A keeps polling and writes its
//      copy; reopened from the tray, A's album shows it.
// Each journey ends with no protocol violation in the fake.
import { execFile } from "node:child_process";
import { createHash } from "node:crypto";
import { appendFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { promisify } from "node:util";
import { beforeAll, describe, expect, it } from "vitest";
import { clickTray, closeWindow, readClipboard, trayMenu, visibleWindows } from "../lib/desktop";
import { startFake, type Fake, type SeededUser } from "../lib/fake";
import { buildDir, programPath, type Home, type Instance } from "../lib/instance";
import { journey } from "../lib/journey";
import { runFolderVariable, startProcess, waitFor } from "../lib/processes";
import { initSql } from "../lib/seed";
import { waitForSyncIdle } from "../lib/screens";
import { budgets } from "../lib/budgets";

const j = journey("2-albums-shared-and-synced");

// The seeded people's download policy: the album's folder under the photo
// root, the original file name kept.
const downloadPolicy = `
fn get_download_location() {
    root_folder + "/" + album.name + "/" + photo.original_file_name
}
`;
const albumName = "Summer walks";
const secondAlbumName = "Winter light";

type Person = "a" | "b" | "c";

let fake: Fake;
// photo-1.jpg .. photo-5.jpg: A adds 1-3, C adds 4 then 5.
let photos: string[] = [];
let notes = "";
const users: Partial<Record<Person, SeededUser>> = {};
const homes: Partial<Record<Person, Home>> = {};
let a: Instance;
let c: Instance;
let link = "";

function user(who: Person): SeededUser {
  const found = users[who];
  if (found === undefined) throw new Error(`${who} was not created`);
  return found;
}

function home(who: Person): Home {
  return (homes[who] ??= j.home(who));
}

// Where a person's download policy puts the photos of an album.
function photoRoot(who: Person): string {
  return join(home(who).root, "Vantro photos");
}

// A configured photo root is used only when it exists (else photos stay in
// the program's own storage), as a person's chosen folder would.
function seed(who: Person): string {
  mkdirSync(photoRoot(who), { recursive: true });
  return initSql({
    baseUrl: fake.baseUrl,
    seededUser: user(who),
    downloadPolicy,
    localStorageRoot: photoRoot(who),
    pollIntervalMs: 1000,
  });
}

function sha256(file: string): string {
  return createHash("sha256").update(readFileSync(file)).digest("hex");
}

// Waits until each photo has a byte-identical copy, under its own name, in
// `folder`.
async function expectCopies(folder: string, originals: string[], timeoutMs = budgets.syncMs): Promise<void> {
  const same = (file: string) => existsSync(join(folder, basename(file))) && sha256(join(folder, basename(file))) === sha256(file);
  if (await waitFor(() => originals.every(same), timeoutMs)) return;
  const state = originals.map((file) => `${basename(file)}: ${existsSync(join(folder, basename(file))) ? "differs" : "missing"}`);
  throw new Error(`no byte-identical copies in ${folder}: ${state.join(", ")}`);
}

async function windowsOf(instance: Instance): Promise<string[]> {
  return visibleWindows(instance.program.pid, j.display);
}

async function expectWindowCount(instance: Instance, count: number): Promise<void> {
  let last: string[] = [];
  const held = await waitFor(async () => (last = await windowsOf(instance)).length === count, budgets.reactionMs);
  if (!held) throw new Error(`${instance.options.label} shows ${last.length} windows, not ${count}`);
}

async function expectNoViolations(): Promise<void> {
  expect(await fake.violations()).toEqual([]);
}

// ---- page steps, as a person does them

async function openAddOrJoin(instance: Instance, text: string): Promise<void> {
  const d = instance.driver;
  await d.clickText("Add or join album", "[data-testid=sidebar]");
  await d.waitFor("[data-testid=add-or-join-dialog] input");
  await d.type("[data-testid=add-or-join-dialog] input", text);
}

async function createAlbum(instance: Instance, name: string): Promise<void> {
  await openAddOrJoin(instance, name);
  await instance.driver.clickText("Create", "[data-testid=add-or-join-dialog]");
  await openAlbum(instance, name);
}

async function joinByLink(instance: Instance, pasted: string, name: string): Promise<void> {
  await openAddOrJoin(instance, pasted);
  await instance.driver.clickText("Join", "[data-testid=add-or-join-dialog]");
  await openAlbum(instance, name);
}

// Opens the album from the side bar, once the side bar lists it.
async function openAlbum(instance: Instance, name: string): Promise<void> {
  const d = instance.driver;
  const item = await d.waitFor("[data-testid=sidebar] [data-album-id]", name, budgets.syncMs);
  await d.click(item);
  await d.waitFor("[data-testid=album-toolbar] h1", name);
}

// Waits until the open album shows `count` photos: the grid is virtual (only
// rows near the visible part exist), so each look scrolls it through, a few
// frames per step, and counts the distinct tiles; the tiles of the first
// screen must have their images.
async function waitForTiles(instance: Instance, count: number, timeoutMs = budgets.syncMs): Promise<void> {
  let seen: { ids: string[]; firstScreenLoaded: boolean } | null = null;
  const shown = await waitFor(async () => {
    seen = await instance.driver.executeAsync<{ ids: string[]; firstScreenLoaded: boolean } | null>(
      `const done = arguments[arguments.length - 1];
       const grid = document.querySelector("[data-testid=photo-grid]");
       if (grid === null) return done(null);
       const tiles = () => [...grid.querySelectorAll("[data-photo-id]")];
       const loaded = (tile) => { const i = tile.querySelector("img"); return i !== null && i.complete && i.naturalWidth > 0; };
       const frames = (n, then) => (n === 0 ? then() : requestAnimationFrame(() => frames(n - 1, then)));
       const ids = new Set();
       let firstScreenLoaded = false;
       const look = (top) => {
         grid.scrollTop = top;
         frames(3, () => {
           const here = tiles();
           here.forEach((t) => ids.add(t.getAttribute("data-photo-id")));
           if (top === 0) firstScreenLoaded = here.length > 0 && here.every(loaded);
           if (top + grid.clientHeight >= grid.scrollHeight) {
             grid.scrollTop = 0;
             done({ ids: [...ids], firstScreenLoaded });
           } else {
             look(top + Math.max(1, Math.floor(grid.clientHeight / 2)));
           }
         });
       };
       look(0);`,
    );
    return seen !== null && seen.ids.length === count && seen.firstScreenLoaded;
  }, timeoutMs);
  if (!shown) {
    throw new Error(`${instance.options.label}'s album view does not show ${count} photos: ${JSON.stringify(seen)}`);
  }
}


// "Add photos", the chooser answered from the instance's queue.
async function addPhotos(instance: Instance, files: string[]): Promise<void> {
  appendFileSync(instance.home.chooserQueue, `${JSON.stringify(files)}\n`);
  await instance.driver.clickText("Add photos", "[data-testid=album-toolbar]");
}

// Shares the open album; returns the link as the copy button put it on the X
// clipboard (it must be the one shown).
async function shareOpenAlbum(instance: Instance): Promise<string> {
  const d = instance.driver;
  await d.clickText("More actions", "[data-testid=album-toolbar]");
  await d.clickText("Share");
  const shown = await d.waitUntil<string>(
    "the invitation link",
    `const field = document.querySelector("[data-testid=share-link]"); return field !== null && field.value;`,
    budgets.reactionMs,
  );
  await d.clickText("Copy link", "[data-testid=share-dialog]");
  let copied = "";
  if (!(await waitFor(async () => (copied = await readClipboard(j.display)) === shown, budgets.reactionMs))) {
    throw new Error(`the clipboard holds "${copied}", not the shown link "${shown}"`);
  }
  await j.artifacts.shots(d, "share-dialog");
  await d.clickText("Close", "[data-testid=share-dialog]");
  return copied;
}

function fragmentOf(shared: string): string {
  const at = shared.indexOf("#");
  if (at < 0) throw new Error(`no fragment in the link "${shared}"`);
  return shared.slice(at + 1);
}

beforeAll(async () => {
  const photoFolder = mkdtempSync(join(process.env[runFolderVariable] ?? tmpdir(), "photos-"));
  const [started] = await Promise.all([
    startFake(),
    promisify(execFile)(join(buildDir, "tests", "vantro_make_photos"), [photoFolder, "5"]),
  ]);
  fake = started;
  j.onEnd(async () => {
    await fake.stop();
  });
  photos = [1, 2, 3, 4, 5].map((n) => join(photoFolder, `photo-${n}.jpg`));
  notes = join(photoFolder, "notes.txt");
  writeFileSync(notes, "not a photo\n");
  for (const who of ["a", "b", "c"] as const) users[who] = await fake.createUser({ email: `${who}@example.com` });
  [a, c] = await Promise.all([
    j.start("a", { home: home("a"), initSql: seed("a") }),
    j.start("c", { home: home("c"), initSql: seed("c") }),
  ]);
  await Promise.all([a.pageReady(), c.pageReady()]);
});

describe("albums shared by link and kept in sync", () => {
  it("2: A makes an album of photos and shares it; headless B joins and keeps copies", async () => {
    await createAlbum(a, albumName);
    const [p1, p2, p3] = photos as [string, string, string];
    await addPhotos(a, [p1, p2, p3, notes]);
    await a.driver.waitFor("[data-sonner-toast]", "1 file ignored: not a photo");
    await waitForTiles(a, 3);
    // All sent: the counters reach zero and the banner goes.
    await waitForSyncIdle(a);
    await fake.waitForFiles({ count: 3, resolution: "original", user_id: user("a").user_id, timeout_ms: budgets.syncMs });
    await j.artifacts.shots(a.driver, "album");

    link = await shareOpenAlbum(a);
    expect(link).toMatch(/\/i#[A-Za-z0-9_=/+-]+$/);

    const b = await j.start("b", {
      home: home("b"),
      hidden: true,
      attach: false,
      args: [`vantro://i#${fragmentOf(link)}`],
      initSql: seed("b"),
    });
    await expectCopies(join(photoRoot("b"), albumName), [p1, p2, p3]);
    expect(existsSync(join(photoRoot("b"), albumName, "notes.txt"))).toBe(false);
    expect(await windowsOf(b)).toEqual([]);
    await expectNoViolations();
  });

  it("3: C joins by the pasted link; a photo C adds shows in A's open album", async () => {
    await joinByLink(c, link, albumName);
    await waitForTiles(c, 3);
    await addPhotos(c, [photos[3] as string]);
    await waitForTiles(c, 4);
    // Nobody touches A.
    await waitForTiles(a, 4);
    await expectNoViolations();
  });

  it("4: a link started on C's bus hands over at once and C's window opens the album", async () => {
    await createAlbum(a, secondAlbumName);
    const second = await shareOpenAlbum(a);
    await openAlbum(a, albumName);

    for (const window of await windowsOf(c)) await closeWindow(window, j.display);
    await expectWindowCount(c, 0);
    expect(c.program.ended()).toBe(false);

    const handOver = startProcess("vantro (second start)", programPath, [`vantro://i#${fragmentOf(second)}`], {
      env: c.env,
      logFile: join(c.home.root, "second-start.log"),
    });
    if (!(await waitFor(() => handOver.ended(), budgets.reactionMs))) throw new Error("the second start did not end at once");
    expect(await handOver.exited).toBe(0);

    await expectWindowCount(c, 1);
    await c.driver.waitFor("[data-testid=album-toolbar] h1", secondAlbumName, budgets.syncMs);
    await expectNoViolations();
  });

  it("6: A's window closed, A keeps syncing; reopened from the tray, its album shows the photo", async () => {
    const windows = await windowsOf(a);
    expect(windows).toHaveLength(1);
    await closeWindow(windows[0] as string, j.display);
    await expectWindowCount(a, 0);

    await openAlbum(c, albumName);
    const since = await fake.logPosition();
    await addPhotos(c, [photos[4] as string]);
    await waitForTiles(c, 5);
    // C's photo reaches the service, then A, still polling, asks for news.
    const pushed = await fake.waitFor({
      method: "POST", path: "/journal/push", user_id: user("c").user_id, since, timeout_ms: budgets.syncMs,
    });
    await fake.waitFor({
      method: "POST", path: "/notifications/user", user_id: user("a").user_id, since: pushed.n, timeout_ms: budgets.syncMs,
    });
    await expectCopies(join(photoRoot("a"), albumName), [photos[4] as string]);
    expect(await windowsOf(a)).toEqual([]);

    expect((await trayMenu(a.busAddress)).map((item) => item.label)).toEqual(["Open Vantro", "Quit"]);
    await clickTray(a.busAddress, "Open Vantro");
    await expectWindowCount(a, 1);
    await a.driver.waitFor("[data-testid=album-toolbar] h1", albumName);
    await waitForTiles(a, 5);
    await expectNoViolations();
  });
});
