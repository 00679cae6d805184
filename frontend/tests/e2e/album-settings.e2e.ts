// The album settings in a browser: what is saved on leaving, archiving that
// ends on home, and the event log.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { album, launchBrowser, load, openAlbumSettings, openPage, pngOfColour, signedOut, stub, type PageOptions } from "./harness";
import type { AlbumEvent, AlbumPhoto, Organisation } from "@/bridge/forms";
import type { StubAnswers, StubScript } from "../stub/bridge-stub";

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser.close();
});

function photo(id: number): AlbumPhoto {
  return {
    id,
    path: `/albums/summer/${id}.png`,
    thumbnail: `/thumbnails/${id}.png`,
    resolution: "original",
    size: 2048,
    captureTime: "2024-07-14T10:00:00",
    fileName: `IMG_${id}.png`,
    location: null,
    authorId: 42,
    authorNickname: "Ada",
  };
}

const photos = [photo(11), photo(12), photo(13)];
const files = Object.fromEntries(
  photos.flatMap((p) => [
    [p.path, pngOfColour(32, 32, [200, 40, 40])],
    [p.thumbnail, pngOfColour(8, 8, [40, 40, 200])],
  ]),
);
const summer = { ...album(1, "Summer"), isEncrypted: false, cover: photos[0]!.path, coverThumbnail: photos[0]!.thumbnail };

const answers = {
  ...signedOut,
  get_auth_state: { value: "registered" },
  list_albums: { value: [summer, album(2, "Winter")] },
  get_album_content: { value: photos },
  save_album_settings: { value: null },
} satisfies StubAnswers;

async function withPage(options: PageOptions, body: (page: Page) => Promise<void>) {
  const opened = await openPage(browser, { files, ...options });
  try {
    await body(await load(opened));
  } finally {
    await opened.close();
  }
}

async function settingsOfSummer(page: Page) {
  await page.getByTestId("sidebar").locator("[data-album-id='1']").click();
  await page.locator("[data-screen=album-detail]").waitFor();
  await openAlbumSettings(page);
  await page.locator("[data-screen=album-settings]").waitFor();
}

const saves = async (page: Page) => (await stub(page).calls("save_album_settings")).map((call) => call.args);

describe("album settings", () => {
  it("saves on leaving only what changed, the title always whole", async () => {
    await withPage({ script: { answers } }, async (page) => {
      // Left untouched, by the back button.
      await settingsOfSummer(page);
      await page.getByRole("button", { name: "Back to album" }).click();
      await page.locator("[data-screen=album-detail]").waitFor();

      // A name typed and typed back, left through the side bar.
      await openAlbumSettings(page);
      const name = page.getByLabel("Album name");
      await name.fill("Alps");
      await name.fill("Summer");
      await page.getByTestId("sidebar").locator("[data-album-id='2']").click();
      await page.locator("[data-screen=album-detail]").waitFor();
      expect(await saves(page)).toEqual([]);

      // Only a new cover: the picker marks the current one, the pick shows at once.
      await settingsOfSummer(page);
      await page.getByRole("button", { name: "Edit album cover" }).click();
      const picker = page.getByTestId("cover-picker");
      expect(await picker.locator("[data-current=true]").evaluateAll((tiles) => tiles.map((t) => t.getAttribute("data-photo-id")))).toEqual(["11"]);
      await picker.locator("[data-photo-id='13']").click();
      await expect.poll(() => picker.count()).toBe(0);
      expect(await page.getByTestId("album-cover").locator("img").getAttribute("src")).toBe("/__files__/albums/summer/13.png");
      await page.getByRole("button", { name: "Back to album" }).click();
      await expect.poll(() => saves(page)).toEqual([{ album: 1, settings: { title: "Summer", cover: 13 } }]);
      await page.getByText("Album settings saved").waitFor();

      // A new name alone.
      await openAlbumSettings(page);
      await page.getByLabel("Album name").fill("Alps in July");
      await page.getByRole("button", { name: "Back to album" }).click();
      await expect.poll(() => saves(page)).toEqual([
        { album: 1, settings: { title: "Summer", cover: 13 } },
        { album: 1, settings: { title: "Alps in July", cover: null } },
      ]);
    });
  });

  it("archiving ends on home, with a name edited before saved as the screen goes", async () => {
    const script = { answers: { ...answers, set_album_archived: { defer: true as const } } } satisfies StubScript;
    await withPage({ script }, async (page) => {
      await settingsOfSummer(page);
      await page.getByLabel("Album name").fill("Alps");
      await page.getByRole("button", { name: "Archive album" }).click();
      const dialog = page.getByTestId("archive-dialog");
      await dialog.getByRole("button", { name: "Archive album" }).click();
      await page.waitForFunction(() => window.__VANTRO_STUB__.pendingCount("set_album_archived") === 1);
      expect((await stub(page).calls("set_album_archived")).map((call) => call.args)).toEqual([{ album: 1, isArchived: true }]);
      expect(await dialog.getByRole("button", { name: "Cancel" }).isDisabled()).toBe(true);
      expect(await saves(page)).toEqual([]);

      // The back end answers, then reports the shorter list.
      await stub(page).run(
        (s, remaining) => {
          s.settle("set_album_archived", { value: null });
          s.answer("list_albums", { value: remaining });
          s.emit("album_list_changed", null);
        },
        [album(2, "Winter")],
      );
      await page.locator("[data-screen=home]").waitFor();
      await page.getByText("Album archived").waitFor();
      await expect.poll(() => saves(page)).toEqual([{ album: 1, settings: { title: "Alps", cover: null } }]);
      expect(await page.getByTestId("sidebar").locator("[data-album-id]").count()).toBe(1);
    });
  });

  it("a failed archive keeps the dialog and the screen", async () => {
    const script = { answers: { ...answers, set_album_archived: { error: "The master album cannot be archived" } } } satisfies StubScript;
    await withPage({ script }, async (page) => {
      await settingsOfSummer(page);
      await page.getByRole("button", { name: "Archive album" }).click();
      const dialog = page.getByTestId("archive-dialog");
      await dialog.getByRole("button", { name: "Archive album" }).click();
      await page.locator("[data-sonner-toast][data-type=error]").getByText("Could not archive album").waitFor();
      expect(await dialog.isVisible()).toBe(true);
      expect(await dialog.getByRole("button", { name: "Archive album" }).isEnabled()).toBe(true);
      expect(await page.locator("[data-screen=album-settings]").count()).toBe(1);
    });
  });

  it("the event log reloads at each opening, with thumbnails of photos still in the album", async () => {
    const at = "2024-07-14T18:05:09+00:00";
    const events = [
      { time: at, authorId: 7, authorNickname: "Bea", type: "addPhoto", photoId: 12 },
      { time: at, authorId: null, authorNickname: null, type: "deletePhoto", photoId: 99 },
    ] satisfies AlbumEvent[];
    const script = {
      answers: { ...answers, list_album_events: [{ error: "database locked" }, { value: events }] },
    } satisfies StubScript;
    await withPage({ script, expectedConsoleErrors: ["Unable to load album events"] }, async (page) => {
      await settingsOfSummer(page);
      await page.getByRole("button", { name: "Show event log" }).click();
      const log = page.getByTestId("event-log");
      await log.getByText("Couldn't load the event log").waitFor();
      expect(await log.getByText("Album ID: 100").count()).toBe(1);
      await page.keyboard.press("Escape");
      await expect.poll(() => log.count()).toBe(0);

      await page.getByRole("button", { name: "Show event log" }).click();
      await log.getByText("Bea added a photo").waitFor();
      expect(await log.locator("[data-sentence]").allTextContents()).toEqual(["Bea added a photo", "You deleted a photo"]);
      const thumbnails = log.getByTestId("event-thumbnail");
      expect(await thumbnails.count()).toBe(1);
      expect(await thumbnails.getAttribute("src")).toBe("/__files__/thumbnails/12.png");
      expect((await stub(page).calls("list_album_events")).map((call) => call.args)).toEqual([{ albumId: 1 }, { albumId: 1 }]);
    });
  });

  it("puts an album into an administered organisation; encrypted or already placed albums cannot move", async () => {
    const organisations = [
      { id: 5, name: "Acme", role: "admin", members: null },
      { id: 6, name: "Elsewhere", role: "member", members: null },
    ] satisfies Organisation[];
    const placed = { ...album(2, "Winter"), organisationId: 6, organisationName: "Elsewhere" };
    const sealed = album(3, "Sealed");
    const script = {
      answers: {
        ...answers,
        list_albums: { value: [summer, placed, sealed] },
        list_organisations: { value: organisations },
        set_album_organisation: { value: null },
      },
    } satisfies StubScript;
    await withPage({ script }, async (page) => {
      await settingsOfSummer(page);
      const field = page.getByTestId("album-organisation");
      await field.getByRole("combobox").click();
      // Only the organisations the user administers are offered.
      expect(await page.getByRole("option").allTextContents()).toEqual(["Acme"]);
      await page.getByRole("option", { name: "Acme" }).click();
      await expect.poll(async () => (await stub(page).calls("set_album_organisation")).map((call) => call.args)).toEqual([
        { albumId: 1, organisationId: 5 },
      ]);
      await page.getByText("Album added to organisation").waitFor();

      await page.getByTestId("sidebar").locator("[data-album-id='2']").click();
      await openAlbumSettings(page);
      const locked = page.getByTestId("album-organisation").getByRole("textbox");
      expect([await locked.inputValue(), await locked.isDisabled()]).toEqual(["Elsewhere", true]);
      await locked.hover({ force: true });
      await page.getByRole("tooltip").getByText("An album can't be removed from its organisation or moved to another one.").waitFor();

      await page.getByTestId("sidebar").locator("[data-album-id='3']").click();
      await openAlbumSettings(page);
      const list = page.getByTestId("album-organisation").getByRole("combobox");
      expect(await list.isDisabled()).toBe(true);
      await list.hover({ force: true });
      await page.getByRole("tooltip").getByText("This album is end-to-end encrypted, so it can't be added to an organisation.").waitFor();
      expect(await stub(page).calls("set_album_organisation")).toHaveLength(1);
    });
  });
});
