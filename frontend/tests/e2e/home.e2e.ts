// The home screen and the side bar in a browser: the sync banner from
// events, the album grid with search, order and archive, restoring with a
// deferred answer, the add-or-join dialog, and captions that hold markup.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { album, launchBrowser, load, openPage, pngOfColour, settled, signedOut, stub, type OpenedPage, type PageOptions } from "./harness";
import type { StubAnswers } from "../stub/bridge-stub";
import type { Organisation } from "@/bridge/forms";

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser.close();
});

type Album = ReturnType<typeof album>;

const signedIn = {
  ...signedOut,
  get_auth_state: { value: "registered" },
  list_albums: { value: [album(1, "Summer camp"), album(2, "Winter")] },
  get_album_list_order: { value: "newest" },
} satisfies StubAnswers;

async function withPage(options: PageOptions, body: (opened: OpenedPage) => Promise<void>) {
  const opened = await openPage(browser, options);
  try {
    await body(opened);
  } finally {
    await opened.close();
  }
}

// list_albums answers by its archive filter: every call waits, and a
// responder in the page settles each one, oldest first, from the two lists
// the test sets (setLists) or leaves waiting while `hold` is set.
async function answerListsByFilter(page: Page, lists: { normal: Album[]; archived: Album[] }) {
  await stub(page).run((s, initial) => {
    const w = window as unknown as { __lists: typeof initial & { hold: boolean }; __settledLists: number };
    w.__lists = { ...initial, hold: false };
    w.__settledLists = s.calls.filter((c) => c.cmd === "list_albums").length;
    s.answer("list_albums", { defer: true });
    setInterval(() => {
      if (w.__lists.hold) return;
      const all = s.calls.filter((c) => c.cmd === "list_albums");
      while (s.pendingCount("list_albums") > 0) {
        const filters = all[w.__settledLists]!.args.filters as { archive: boolean };
        s.settle("list_albums", { value: filters.archive ? w.__lists.archived : w.__lists.normal });
        w.__settledLists += 1;
      }
    }, 10);
  }, lists);
}

function setLists(page: Page, lists: { normal?: Album[]; archived?: Album[] }) {
  return stub(page).run((_, next) => {
    const w = window as unknown as { __lists: Record<string, unknown> };
    Object.assign(w.__lists, next);
  }, lists);
}

const gridCaptions = (page: Page) => page.locator("[data-screen=home] [data-album-id] [data-caption]").allTextContents();
const sidebar = (page: Page) => page.getByTestId("sidebar");

describe("sync banner", () => {
  it("follows the events; a first answer after an event is ignored", async () => {
    const answers = { ...signedIn, get_sync_counts: { defer: true as const } } satisfies StubAnswers;
    await withPage({ script: { answers } }, async (opened) => {
      const page = await load(opened);
      await page.waitForFunction(() => window.__VANTRO_STUB__.pendingCount("get_sync_counts") === 1);
      const banner = page.getByTestId("sync-banner");
      expect(await banner.count()).toBe(0);

      const counts = (plannedForUpload: number, plannedForDownload: number, waitingForPeer: number, pendingFiles: number) => ({
        plannedForUpload,
        plannedForDownload,
        waitingForPeer,
        pendingFiles,
      });
      await stub(page).run((s, c) => s.emit("sync_counts_changed", c), counts(2, 1, 0, 4));
      await banner.getByText("Syncing 7 items").waitFor();
      expect(await banner.textContent()).toContain("Receiving 1 item, Sending 2 items, Adding 4 photos");
      expect(await banner.getAttribute("data-icon")).toBe("both");

      await stub(page).run((s, c) => s.settle("get_sync_counts", { value: c }), counts(0, 0, 3, 0));
      await settled(page);
      expect(await banner.textContent()).toContain("Syncing 7 items");

      await stub(page).run((s, c) => s.emit("sync_counts_changed", c), counts(0, 0, 3, 0));
      await banner.getByText("Waiting for 3 items").waitFor();
      expect(await banner.textContent()).toContain("Photos and videos will be sent when other members open Vantro");
      expect(await banner.getAttribute("data-icon")).toBe("clock");

      await stub(page).run((s, c) => s.emit("sync_counts_changed", c), counts(0, 0, 0, 0));
      await banner.waitFor({ state: "detached" });
    });
  });
});

describe("album grid", () => {
  it("shows covers, badges and the back end's order, searches and sends a chosen order", async () => {
    const beach = { ...album(3, "Beach"), cover: "/photos/beach.png", coverThumbnail: "/photos/beach-t.png", organisationName: "Builders" };
    const answers = {
      ...signedIn,
      list_albums: { value: [beach, album(1, "Summer camp"), album(2, "Winter")] },
      get_album_list_order: { value: "oldest" },
      set_album_list_order: { value: null },
    } satisfies StubAnswers;
    const files = { "/photos/beach.png": pngOfColour(8, 8, [200, 120, 40]), "/photos/beach-t.png": pngOfColour(2, 2, [200, 120, 40]) };
    await withPage({ script: { answers }, files }, async (opened) => {
      const page = await load(opened);
      const grid = page.locator("[data-screen=home]");
      await grid.locator("[data-album-id='2']").waitFor();
      expect(await gridCaptions(page)).toEqual(["Beach", "Summer camp", "Winter"]);
      const cover = grid.getByRole("img", { name: "Album cover for Beach" });
      await expect.poll(() => cover.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth)).toBeGreaterThan(0);
      expect(await grid.locator("[data-album-id='3'] [data-slot=badge]").textContent()).toBe("Builders");

      await page.getByRole("searchbox", { name: "Search albums" }).fill("MMER");
      expect(await gridCaptions(page)).toEqual(["Summer camp"]);
      await page.getByRole("button", { name: "Clear search" }).click();
      expect(await gridCaptions(page)).toEqual(["Beach", "Summer camp", "Winter"]);

      await page.getByRole("button", { name: "Sort order" }).click();
      expect(await page.getByRole("menuitemradio", { name: "Oldest first" }).getAttribute("aria-checked")).toBe("true");
      await page.getByRole("menuitemradio", { name: "Last activity first" }).click();
      const sent = await stub(page).calls("set_album_list_order");
      expect(sent.map((c) => c.args)).toEqual([{ order: "last_activity" }]);
      // The page does not sort: the new order comes with the list.
      expect(await gridCaptions(page)).toEqual(["Beach", "Summer camp", "Winter"]);
      await stub(page).run(
        (s, list) => {
          s.answer("list_albums", { value: list });
          s.emit("album_list_changed", null);
        },
        [album(2, "Winter"), beach, album(1, "Summer camp")],
      );
      await expect.poll(() => gridCaptions(page)).toEqual(["Winter", "Beach", "Summer camp"]);

      await grid.locator("[data-album-id='2']").click();
      await page.locator("[data-screen=album-detail]").waitFor();
    });
  });

  it("shows captions and names that hold markup as text", async () => {
    const caption = '<img src="x" onerror="window.__pwned = 1"><b>Bold</b>';
    const answers = {
      ...signedIn,
      list_albums: { value: [{ ...album(1, caption), organisationName: "<i>Org</i>" }] },
      get_user_settings: {
        value: { email: "x@example.org", userId: 4, globalNickname: "<u>Nick</u>", localStorageRoot: "/s", downloadPolicy: "", encryptionConfigured: false },
      },
    } satisfies StubAnswers;
    await withPage({ script: { answers } }, async (opened) => {
      const page = await load(opened);
      const card = page.locator("[data-screen=home] [data-album-id='1']");
      await card.waitFor();
      expect(await card.locator("[data-caption]").textContent()).toBe(caption);
      expect(await card.locator("[data-slot=badge]").textContent()).toBe("<i>Org</i>");
      expect(await sidebar(page).locator("[data-album-id='1']").textContent()).toBe(caption);
      await sidebar(page).getByText("<u>Nick</u>").waitFor();
      expect(await page.locator("#root img[src='x'], #root b, #root i, #root u").count()).toBe(0);
      expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    });
  });
});

describe("archive view", () => {
  const archived = [album(7, "Old summer"), album(8, "Older")];

  it("lists the archived albums, searches them and reloads them on album_list_changed", async () => {
    await withPage({ script: { answers: signedIn } }, async (opened) => {
      const page = await load(opened);
      await page.locator("[data-screen=home] [data-album-id='1']").waitFor();
      await answerListsByFilter(page, { normal: [album(1, "Summer camp"), album(2, "Winter")], archived });

      await page.getByRole("button", { name: "Archived albums" }).click();
      await page.getByRole("heading", { name: "Archived albums" }).waitFor();
      await expect.poll(() => gridCaptions(page)).toEqual(["Old summer", "Older"]);
      expect(await page.getByRole("button", { name: "Add album" }).count()).toBe(0);

      await page.getByRole("searchbox", { name: "Search albums" }).fill("SUMMER");
      expect(await gridCaptions(page)).toEqual(["Old summer"]);
      await page.getByRole("searchbox", { name: "Search albums" }).fill("winter");
      await page.getByText("No archived albums.").waitFor();
      await page.getByRole("button", { name: "Clear search" }).click();

      await setLists(page, { archived: [album(8, "Older")] });
      await stub(page).run((s) => s.emit("album_list_changed", null));
      await expect.poll(() => gridCaptions(page)).toEqual(["Older"]);

      await page.getByRole("button", { name: "Back to albums" }).click();
      await page.getByRole("heading", { name: "Albums", exact: true }).waitFor();
      expect(await gridCaptions(page)).toEqual(["Summer camp", "Winter"]);
    });
  });

  it("restores with a deferred answer: the dialog cannot be left until it comes, then the album returns to the grid", async () => {
    const answers = { ...signedIn, set_album_archived: { defer: true as const } } satisfies StubAnswers;
    await withPage({ script: { answers } }, async (opened) => {
      const page = await load(opened);
      await page.locator("[data-screen=home] [data-album-id='1']").waitFor();
      await answerListsByFilter(page, { normal: [album(1, "Summer camp"), album(2, "Winter")], archived });
      await page.getByRole("button", { name: "Archived albums" }).click();
      await page.getByRole("button", { name: "Restore Older" }).click();

      const dialog = page.getByRole("alertdialog", { name: "Restore album?" });
      await dialog.getByText("This album will reappear in your albums").waitFor();
      await dialog.getByRole("button", { name: "Restore album" }).click();
      await page.waitForFunction(() => window.__VANTRO_STUB__.pendingCount("set_album_archived") === 1);
      expect((await stub(page).calls("set_album_archived")).map((c) => c.args)).toEqual([{ album: 8, isArchived: false }]);
      await page.getByText("Restoring album...").waitFor();
      expect(await dialog.getByRole("button", { name: "Cancel" }).isDisabled()).toBe(true);
      expect(await dialog.getByRole("button", { name: "Restore album" }).isDisabled()).toBe(true);
      await page.keyboard.press("Escape");
      await settled(page);
      expect(await dialog.isVisible()).toBe(true);

      await setLists(page, { normal: [album(1, "Summer camp"), album(2, "Winter"), album(8, "Older")], archived: [album(7, "Old summer")] });
      await stub(page).run((s) => {
        s.settle("set_album_archived", { value: null });
        s.emit("album_list_changed", null);
      });
      await page.getByText("Album restored").waitFor();
      await dialog.waitFor({ state: "detached" });
      await expect.poll(() => gridCaptions(page)).toEqual(["Old summer"]);
      await page.getByRole("button", { name: "Back to albums" }).click();
      await expect.poll(() => gridCaptions(page)).toEqual(["Summer camp", "Winter", "Older"]);
    });
  });

  it("a failed restore keeps the dialog open with the error toast", async () => {
    const answers = { ...signedIn, set_album_archived: { error: "offline" } } satisfies StubAnswers;
    await withPage({ script: { answers } }, async (opened) => {
      const page = await load(opened);
      await page.locator("[data-screen=home] [data-album-id='1']").waitFor();
      await answerListsByFilter(page, { normal: [album(1, "Summer camp")], archived });
      await page.getByRole("button", { name: "Archived albums" }).click();
      await page.getByRole("button", { name: "Restore Old summer" }).click();
      const dialog = page.getByRole("alertdialog");
      await dialog.getByRole("button", { name: "Restore album" }).click();
      await page.getByText("Could not restore album").waitFor();
      expect(await dialog.getByRole("button", { name: "Cancel" }).isEnabled()).toBe(true);
      expect(await dialog.isVisible()).toBe(true);
    });
  });
});

describe("add-or-join dialog", () => {
  const organisations = [
    { id: 8, name: "Builders", role: "admin", members: null },
    { id: 3, name: "Surveyors", role: "member", members: null },
  ] satisfies Organisation[];

  it("joins an organisation album picked from the suggestions, opened from the side bar", async () => {
    const answers = {
      ...signedIn,
      list_organisations: { value: organisations },
      list_organisation_albums: { value: [{ groupId: 501, title: "North site" }, { groupId: 502, title: "South site" }] },
      join_organisation_album: { value: 77 },
    } satisfies StubAnswers;
    await withPage({ script: { answers } }, async (opened) => {
      const page = await load(opened);
      // A member of organisation 3 is offered no folder import.
      await page.locator("[data-screen=home] [data-album-id='1']").waitFor();
      expect(await sidebar(page).getByRole("button", { name: "Import a folder" }).count()).toBe(0);

      await sidebar(page).getByRole("button", { name: "Add or join album" }).click();
      const dialog = page.getByRole("dialog", { name: "Add or join an album" });
      await expect.poll(() => dialog.getByRole("radio", { name: "Builders" }).getAttribute("aria-checked")).toBe("true");
      const field = dialog.getByRole("combobox", { name: "Name or link" });
      await field.fill("north");
      await dialog.getByRole("option", { name: "North site" }).click();
      expect(await field.inputValue()).toBe("North site");
      await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("role"))).toBe("combobox");
      await dialog.getByRole("button", { name: "Join" }).click();
      await dialog.waitFor({ state: "detached" });
      expect((await stub(page).calls("join_organisation_album")).map((c) => c.args)).toEqual([{ groupId: 501, title: "North site" }]);
      expect(await stub(page).calls("create_album")).toEqual([]);
    });
  });

  it("a pasted link hides the organisations and joins by its id; a failed creation says so", async () => {
    const answers = {
      ...signedIn,
      list_organisations: { value: organisations },
      list_organisation_albums: { value: [] },
      join: { value: 90 },
      create_album: { error: "quota" },
    } satisfies StubAnswers;
    await withPage({ script: { answers } }, async (opened) => {
      const page = await load(opened);
      await page.getByRole("button", { name: "Add album" }).click();
      const dialog = page.getByRole("dialog", { name: "Add or join an album" });
      await dialog.getByRole("radio", { name: "Private" }).waitFor();
      const field = dialog.getByRole("combobox", { name: "Name or link" });

      await field.fill("  Spaces kept ");
      await dialog.getByRole("radio", { name: "Private" }).click();
      await field.press("Enter");
      await expect.poll(() => opened.dialogs).toEqual(["Failed to create album"]);
      expect((await stub(page).calls("create_album")).map((c) => c.args)).toEqual([{ name: "  Spaces kept ", organisationId: null }]);

      await field.fill("vantro://i#Ab_9+/=");
      expect(await dialog.getByRole("radio").count()).toBe(0);
      await dialog.getByRole("button", { name: "Join" }).click();
      await dialog.waitFor({ state: "detached" });
      expect((await stub(page).calls("join")).map((c) => c.args)).toEqual([{ id: "Ab_9+/=" }]);
    });
  });
});
