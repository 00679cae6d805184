// The page shell in a browser: boot, routing on the auth state, the album
// list, invitation links, theme, toasts, the context menu and the side bar.
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { buildCatalogue } from "../../src/i18n";
import type { Edition, Language } from "../../src/i18n/catalogue";
import { album, launchBrowser, load, openAlbumSettings, openPage, settled, signedOut, stub, type PageOptions } from "./harness";
import type { StubAnswers } from "../stub/bridge-stub";

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser.close();
});

const signedIn = {
  ...signedOut,
  get_auth_state: { value: "registered" },
  list_albums: { value: [album(1, "Summer"), album(2, "Winter")] },
} satisfies StubAnswers;

async function withPage(options: PageOptions, body: (opened: Awaited<ReturnType<typeof openPage>>) => Promise<void>) {
  const opened = await openPage(browser, options);
  try {
    await body(opened);
  } finally {
    await opened.close();
  }
}

describe("document and boot", () => {
  it("is the bare document the program serves, and boots into the sign-in screen", async () => {
    await withPage({}, async (opened) => {
      const page = await load(opened);
      expect(await page.title()).toBe("Vantro");
      expect(await page.getAttribute("html", "lang")).toBe("en");
      expect(await page.getAttribute("meta[name=viewport]", "content")).toBe("width=device-width, initial-scale=1.0");
      await page.locator("[data-screen=sign-in]").waitFor();
      const calls = await stub(page).calls();
      expect(calls.map((c) => c.cmd).slice(0, 3)).toEqual(["get_language", "get_edition", "get_auth_state"]);
    });
  });

  it.each(["get_language", "get_edition"])("comes up in English when %s fails", async (failing) => {
    const answers = { ...signedOut, get_language: { value: "fr" }, [failing]: { error: "database is locked" } } satisfies StubAnswers;
    await withPage({ script: { answers }, expectedConsoleErrors: ["Unable to read the language and edition"] }, async (opened) => {
      const page = await load(opened);
      await page.locator("[data-screen=sign-in]").waitFor();
      expect(opened.consoleErrors.some((text) => text.includes("database is locked"))).toBe(true);
    });
  });

  it("draws nothing while the auth state is loading", async () => {
    const answers = { ...signedOut, get_auth_state: { defer: true as const } } satisfies StubAnswers;
    await withPage({ script: { answers } }, async (opened) => {
      const page = opened.page;
      await page.goto("http://vantro.test/index.html");
      await page.waitForFunction(() => window.__VANTRO_STUB__.pendingCount("get_auth_state") === 1);
      expect(await page.evaluate(() => document.getElementById("root")!.innerHTML)).toBe("");
      await stub(page).run((s) => s.settle("get_auth_state", { value: "not-auth" }));
      await page.locator("[data-screen=sign-in]").waitFor();
    });
  });

  it("blocks the context menu on every screen", async () => {
    await withPage({ script: { answers: signedIn } }, async (opened) => {
      const page = await load(opened);
      await page.locator("[data-screen=home]").waitFor();
      for (const selector of ["body", "[data-screen=home] h1", "[data-testid=sidebar]"]) {
        const prevented = await page.locator(selector).first().evaluate((element) => {
          const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2 });
          element.dispatchEvent(event);
          return event.defaultPrevented;
        });
        expect(prevented, selector).toBe(true);
      }
    });
  });
});

describe("language and edition read at boot", () => {
  const cases: [Language, Edition][] = [
    ["en", null],
    ["en", "tarnvale"],
    ["fr", null],
    ["fr", "tarnvale"],
    ["nl", null],
    ["nl", "tarnvale"],
  ];
  it.each(cases)("%s with edition %s", async (language, edition) => {
    const answers = { ...signedIn, get_language: { value: language }, get_edition: { value: edition } } satisfies StubAnswers;
    await withPage({ script: { answers } }, async (opened) => {
      const page = await load(opened);
      const t = buildCatalogue(language, edition);
      await page.locator("[data-screen=home] h1").waitFor();
      expect(await page.locator("[data-screen=home] h1").textContent()).toBe(t.albumGrid.title);
      const sidebar = page.getByTestId("sidebar");
      expect(await sidebar.getByRole("button").first().textContent()).toBe(t.sidebar.home);
      // The last item is the signed-in user's, named for the settings it opens.
      const userItem = sidebar.getByRole("button").last();
      await expect.poll(() => userItem.getAttribute("aria-label")).toBe(t.sidebar.settings);
      expect(await userItem.getByTestId("user-name").textContent()).toBe("ada@example.com");
      // Read once: the boot asked each question a single time.
      expect(await stub(page).calls("get_language")).toHaveLength(1);
      expect(await stub(page).calls("get_edition")).toHaveLength(1);
    });
  });
});

describe("routing on the auth state", () => {
  it("a failing auth state shows the sign-in screen and says why on the console", async () => {
    const answers = { ...signedOut, get_auth_state: { error: "no database" } } satisfies StubAnswers;
    await withPage({ script: { answers }, expectedConsoleErrors: ["Unable to determine auth state"] }, async (opened) => {
      const page = await load(opened);
      await page.locator("[data-screen=sign-in]").waitFor();
      expect(opened.consoleErrors.some((t) => t.startsWith("Unable to determine auth state") && t.includes("no database"))).toBe(true);
    });
  });

  it("signing out and in again returns to the open album", async () => {
    await withPage({ script: { answers: signedIn } }, async (opened) => {
      const page = await load(opened);
      await page.locator("[data-testid=sidebar] [data-album-id='2']").click();
      await page.getByRole("heading", { name: "Winter" }).waitFor();

      await stub(page).run((s) => {
        s.answer("get_auth_state", { value: "not-auth" });
        s.emit("auth_state_changed", null);
      });
      await page.locator("[data-screen=sign-in]").waitFor();
      expect(await page.locator("[data-testid=sidebar]").count()).toBe(0);

      await stub(page).run((s) => {
        s.answer("get_auth_state", { value: "registered" });
        s.emit("auth_state_changed", null);
      });
      await page.locator("[data-screen=album-detail]").getByRole("heading", { name: "Winter" }).waitFor();
    });
  });

  it("an album page whose album left the list goes home", async () => {
    await withPage({ script: { answers: signedIn } }, async (opened) => {
      const page = await load(opened);
      await page.locator("[data-testid=sidebar] [data-album-id='1']").click();
      await page.locator("[data-screen=album-detail]").waitFor();
      await openAlbumSettings(page);
      await page.locator("[data-screen=album-settings]").waitFor();
      await stub(page).run(
        (s, remaining) => {
          s.answer("list_albums", { value: remaining });
          s.emit("album_list_changed", null);
        },
        [album(2, "Winter")],
      );
      await page.locator("[data-screen=home]").waitFor();
      expect(await page.locator("[data-testid=sidebar] [data-album-id]").count()).toBe(1);
    });
  });

  it("asks for the list with the archive filter off, and keeps it when a refresh fails", async () => {
    await withPage({ script: { answers: signedIn }, expectedConsoleErrors: ["Unable to refresh albums"] }, async (opened) => {
      const page = await load(opened);
      await page.locator("[data-screen=home] [data-album-id='2']").waitFor();
      const [first] = await stub(page).calls("list_albums");
      expect(first!.args).toEqual({ filters: { archive: false } });
      await stub(page).run((s) => {
        s.answer("list_albums", { error: "database is locked" });
        s.emit("album_list_changed", null);
      });
      await page.waitForFunction(() => window.__VANTRO_STUB__.calls.filter((c) => c.cmd === "list_albums").length === 2);
      await expect.poll(() => opened.consoleErrors.some((t) => t.startsWith("Unable to refresh albums"))).toBe(true);
      expect(await page.locator("[data-screen=home] [data-album-id]").count()).toBe(2);
    });
  });
});

describe("text from other members", () => {
  it("a caption holding markup is shown as text", async () => {
    const caption = '<img src="/x.png" onerror="window.hacked=1"><b>Bold</b>';
    const answers = { ...signedIn, list_albums: { value: [album(1, caption)] } } satisfies StubAnswers;
    await withPage({ script: { answers } }, async (opened) => {
      const page = await load(opened);
      await page.locator("[data-screen=home] [data-album-id='1']").waitFor();
      expect(await page.locator("[data-screen=home] [data-album-id='1']").textContent()).toBe(caption);
      expect(await page.locator("[data-testid=sidebar] [data-album-id='1']").textContent()).toBe(caption);
      expect(await page.locator("#root b, #root img:not([src^='/assets/'])").count()).toBe(0);
      expect(await page.evaluate(() => "hacked" in window)).toBe(false);
    });
  });
});

describe("album list refresh race", () => {
  it("a slow older answer does not overwrite a newer one", async () => {
    const answers = { ...signedIn, list_albums: [{ value: [album(1, "Summer")] }, { defer: true as const }] } satisfies StubAnswers;
    await withPage({ script: { answers } }, async (opened) => {
      const page = await load(opened);
      await page.locator("[data-screen=home] [data-album-id='1']").waitFor();
      // Two events: both refreshes are out; the newer one answers first with
      // the new album, then the older one with the list before it.
      await stub(page).run((s) => {
        s.emit("album_list_changed", null);
        s.emit("album_list_changed", null);
      });
      await page.waitForFunction(() => window.__VANTRO_STUB__.pendingCount("list_albums") === 2);
      await stub(page).run(
        (s, newer) => s.settle("list_albums", { value: newer }, "newest"),
        [album(1, "Summer"), album(3, "New")],
      );
      await page.locator("[data-screen=home] [data-album-id='3']").waitFor();
      await stub(page).run((s, older) => s.settle("list_albums", { value: older }, "oldest"), [album(1, "Summer")]);
      // The stale answer has arrived and been dropped, then the list is checked.
      await settled(page);
      expect(await page.locator("[data-screen=home] [data-album-id]").allTextContents()).toEqual(["Summer", "New"]);
    });
  });
});
