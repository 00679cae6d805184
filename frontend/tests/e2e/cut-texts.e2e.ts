// Every screen at the default window size (1280 x 800) in each language: no
// text of the page's own is cut, and the document names its language.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { buildCatalogue } from "../../src/i18n";
import type { Catalogue, Language } from "../../src/i18n/catalogue";
import { album, animationsDone, launchBrowser, load, openPage, pngOfColour, settled, signedOut, stub, testUser } from "./harness";
import type { AlbumPhoto } from "@/bridge/forms";
import type { StubAnswers } from "../stub/bridge-stub";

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
    location: [52.37, 4.89],
    authorId: 42,
    authorNickname: "Ada",
  };
}
const photos = [photo(11), photo(12)];
const files = Object.fromEntries(
  photos.flatMap((p) => [
    [p.path, pngOfColour(32, 32, [200, 40, 40])],
    [p.thumbnail, pngOfColour(8, 8, [40, 40, 200])],
  ]),
);

// The texts that the page cuts: those of an element that clips its overflow
// (an ellipsis, a hidden or scrolled overflow) and is wider inside than its
// box, or that clamps its lines and is taller inside. Hidden elements and the
// one-pixel boxes of texts for screen readers only are left out.
function cutTexts(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const cut: string[] = [];
    for (const element of document.querySelectorAll<HTMLElement>("body *")) {
      const style = getComputedStyle(element);
      if (style.visibility !== "visible" || element.clientWidth <= 1 || element.clientHeight <= 1) continue;
      const text = (element.innerText ?? "").trim();
      if (text === "" || element.getClientRects().length === 0) continue;
      const clipsAcross = style.overflowX !== "visible";
      const clamped = style.webkitLineClamp !== "none" && style.webkitLineClamp !== "";
      if ((clipsAcross && element.scrollWidth > element.clientWidth + 1) ||
          (clamped && element.scrollHeight > element.clientHeight + 1)) {
        cut.push(text.split("\n")[0]!);
      }
    }
    return cut;
  });
}

// The places to look at, each reached from the one before.
const places: [string, (page: Page, t: Catalogue) => Promise<void>][] = [
  ["home", async (page) => {
    await page.locator("[data-screen=home] [data-album-id='1']").waitFor();
  }],
  ["archive view", async (page, t) => {
    await page.locator("[data-screen=home]").getByRole("button", { name: t.albumGrid.showArchived }).click();
    await page.locator("[data-screen=home]").getByRole("button", { name: t.albumGrid.backToAlbums }).waitFor();
  }],
  ["import dialog", async (page, t) => {
    await page.locator("[data-screen=home]").getByRole("button", { name: t.albumGrid.backToAlbums }).click();
    await page.getByTestId("sidebar").getByRole("button", { name: t.importFolder.trigger }).click();
    await page.getByTestId("import-folder-dialog").waitFor();
  }],
  ["add-or-join dialog", async (page, t) => {
    await page.keyboard.press("Escape");
    await page.getByTestId("import-folder-dialog").waitFor({ state: "detached" });
    await page.getByTestId("sidebar").getByRole("button", { name: t.sidebar.addOrJoinAlbum }).click();
    await page.getByRole("dialog").waitFor();
  }],
  ["album view", async (page) => {
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    await page.getByTestId("sidebar").locator("[data-album-id='1']").click();
    await page.locator("[data-screen=album-detail] [data-photo-id='11']").waitFor();
  }],
  ["share dialog", async (page, t) => {
    await page.getByTestId("album-toolbar").getByRole("button", { name: t.albumDetail.moreActions }).click();
    await page.getByRole("menuitem", { name: t.albumDetail.share }).click();
    await page.getByTestId("share-dialog").getByTestId("share-link").waitFor();
  }],
  ["viewer with details", async (page, t) => {
    await page.keyboard.press("Escape");
    await page.getByTestId("share-dialog").waitFor({ state: "detached" });
    await page.locator("[data-photo-id='11'] img").click();
    await page.getByTestId("photo-viewer").waitFor();
    await page.getByTestId("photo-viewer").getByRole("button", { name: t.photoViewer.details }).click();
  }],
  ["album settings", async (page, t) => {
    await page.keyboard.press("Escape");
    await page.getByTestId("photo-viewer").waitFor({ state: "detached" });
    await page.getByTestId("album-toolbar").getByRole("button", { name: t.albumDetail.moreActions }).click();
    await page.getByRole("menuitem", { name: t.albumDetail.settings }).click();
    await page.locator("[data-screen=album-settings]").waitFor();
  }],
  ["user settings", async (page, t) => {
    await page.getByTestId("sidebar").getByRole("button", { name: t.sidebar.settings }).click();
    await page.locator("[data-screen=settings]").getByLabel(t.userSettings.nickname).waitFor();
  }],
  ["download policy", async (page, t) => {
    await page.locator("[data-screen=settings]").getByRole("button", { name: t.userSettings.configure }).click();
    await page.locator("[data-screen=download-policy]").waitFor();
  }],
  ["logs", async (page, t) => {
    await page.getByTestId("sidebar").getByRole("button", { name: t.sidebar.settings }).click();
    await page.locator("[data-screen=settings]").getByRole("button", { name: t.userSettings.viewLogs }).click();
    await page.locator("[data-screen=logs]").waitFor();
  }],
];

async function settle(page: Page): Promise<void> {
  await page.evaluate(() => document.fonts.ready);
  await animationsDone(page);
  await settled(page);
}

describe("texts at 1280 x 800", () => {
  it.each<Language>(["en", "fr", "nl"])("in %s, none is cut, and the document is in that language", { timeout: 90_000 }, async (language) => {
    const t = buildCatalogue(language, null);
    const answers = {
      ...signedOut,
      get_language: { value: language },
      get_auth_state: { value: "registered" },
      get_user_settings: { value: { ...testUser, localStorageRoot: "/home/ada/Vantro", downloadPolicy: "return album.name" } },
      list_albums: { value: [{ ...album(1, "Summer"), cover: photos[0]!.path, coverThumbnail: photos[0]!.thumbnail }] },
      list_organisations: { value: [{ id: 3, name: "Northworks", role: "admin", members: null }] },
      get_album_content: { value: photos },
      list_album_events: { value: [] },
      "plugin:dialog|open": { value: "/photos/sites" },
      scan_import_folder: { value: { worksites: [{ name: "Quay Street", visits: 3, files: 4 }], unmatched: 2 } },
      share: { value: { link: "vantro.test/i#Q2hhbmdlIG1lIHBsZWFzZQ==", isEncrypted: false } },
    } satisfies StubAnswers;
    const opened = await openPage(browser, { script: { answers }, files });
    try {
      const page = await load(opened);
      expect(await page.getAttribute("html", "lang")).toBe(language);
      const found: Record<string, string[]> = {};
      for (const [place, reach] of places) {
        await reach(page, t);
        await settle(page);
        const cut = await cutTexts(page);
        if (cut.length > 0) found[place] = cut;
      }
      expect(found).toEqual({});
    } finally {
      await opened.close();
    }
  });

  it.each<Language>(["en", "fr", "nl"])("in %s, the sign-in screens cut none", async (language) => {
    const t = buildCatalogue(language, null);
    const answers = { ...signedOut, get_language: { value: language }, cancel_qr_login: { value: null } } satisfies StubAnswers;
    const opened = await openPage(browser, { script: { answers } });
    try {
      const page = await load(opened);
      expect(await page.getAttribute("html", "lang")).toBe(language);
      const screen = page.locator("[data-screen=sign-in]");
      await stub(page).run((s) => s.emit("login_flow_update", { kind: "qr_started", qr_content: "vantro-qr:1" }));
      await screen.getByText(t.login.scanQrCode).waitFor();
      await settle(page);
      const found: Record<string, string[]> = { qr: await cutTexts(page) };
      await screen.getByRole("button", { name: t.login.logInWithEmail }).click();
      await screen.getByPlaceholder(t.login.emailPlaceholder).waitFor();
      await settle(page);
      found.email = await cutTexts(page);
      expect(found).toEqual({ qr: [], email: [] });
    } finally {
      await opened.close();
    }
  });
});
