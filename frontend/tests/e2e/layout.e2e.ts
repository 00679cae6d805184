// The main layout in a browser: invitation links, theme, toasts and the side
// bar at a wide and a narrow window.
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { album, animationsDone, launchBrowser, load, openAlbumSettings, openPage, settled, signedOut, stub, type OpenedPage, type PageOptions } from "./harness";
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
  list_albums: { value: [album(1, "Summer")] },
} satisfies StubAnswers;

async function withPage(options: PageOptions, body: (opened: OpenedPage) => Promise<void>) {
  const opened = await openPage(browser, options);
  try {
    await body(opened);
  } finally {
    await opened.close();
  }
}

describe("invitation links", () => {
  it("a start link while signed out is joined right after sign-in, then the album opens", async () => {
    const answers = {
      ...signedOut,
      join: { value: 7 },
      list_albums: { value: [album(1, "Summer"), album(7, "Joined")] },
    } satisfies StubAnswers;
    await withPage({ script: { answers, deepLinks: ["https://vantro.example/i#Ab+/c="] } }, async (opened) => {
      const page = await load(opened);
      await page.locator("[data-screen=sign-in]").waitFor();
      expect(await stub(page).calls("join")).toEqual([]);
      await stub(page).run((s) => {
        s.answer("get_auth_state", { value: "registered" });
        s.emit("auth_state_changed", null);
      });
      await page.locator("[data-screen=album-detail]").getByRole("heading", { name: "Joined" }).waitFor();
      expect((await stub(page).calls("join")).map((c) => c.args)).toEqual([{ id: "Ab+/c=" }]);
      // Joined once: a later auth event does not join again.
      await stub(page).run((s) => s.emit("auth_state_changed", null));
      await page.waitForFunction(() => window.__VANTRO_STUB__.calls.filter((c) => c.cmd === "get_auth_state").length === 3);
      expect(await stub(page).calls("join")).toHaveLength(1);
    });
  });

  it("a newer link replaces one not joined yet", async () => {
    const answers = { ...signedOut, join: { value: 1 }, list_albums: { value: [album(1, "Summer")] } } satisfies StubAnswers;
    await withPage({ script: { answers, deepLinks: ["vantro://i#first"] } }, async (opened) => {
      const page = await load(opened);
      await page.locator("[data-screen=sign-in]").waitFor();
      await stub(page).run((s) => s.emit("deep-link://new-url", ["https://www.vantro.example/i#second"]));
      await stub(page).run((s) => {
        s.answer("get_auth_state", { value: "registered" });
        s.emit("auth_state_changed", null);
      });
      await page.locator("[data-screen=album-detail]").waitFor();
      expect((await stub(page).calls("join")).map((c) => c.args)).toEqual([{ id: "second" }]);
    });
  });

  it.each([
    ["the program's own form", ["vantro://i#xyz"], "xyz"],
    ["a link whose first URL is not an invitation", ["https://vantro.example/about", "vantro://i#xyz"], null],
    ["a link with a query", ["https://vantro.example/i#xyz?ref=mail"], null],
  ])("an event with %s", async (_, urls, joined) => {
    const answers = { ...signedIn, join: { value: 1 } } satisfies StubAnswers;
    await withPage({ script: { answers } }, async (opened) => {
      const page = await load(opened);
      await page.locator("[data-screen=home]").waitFor();
      const heard = await stub(page).run((s, links) => s.emit("deep-link://new-url", links), urls);
      expect(heard).toBe(1);
      if (joined === null) {
        await settled(page);
        expect(await stub(page).calls("join")).toEqual([]);
      } else {
        await page.locator("[data-screen=album-detail]").waitFor();
        expect((await stub(page).calls("join")).map((c) => c.args)).toEqual([{ id: joined }]);
        // The list was refreshed (and awaited) before moving to the album.
        const order = (await stub(page).calls()).map((c) => c.cmd).filter((c) => c === "join" || c === "list_albums");
        expect(order.slice(-2)).toEqual(["join", "list_albums"]);
      }
    });
  });

  it("a failed join shows the alert box and stays put", async () => {
    const answers = { ...signedIn, join: { error: "failed to fetch invitation" } } satisfies StubAnswers;
    await withPage({ script: { answers } }, async (opened) => {
      const page = await load(opened);
      await page.locator("[data-screen=home]").waitFor();
      await stub(page).run((s) => s.emit("deep-link://new-url", ["vantro://i#gone"]));
      await expect.poll(() => opened.dialogs).toEqual(["Failed to join an album"]);
      expect(await page.locator("[data-screen=home]").count()).toBe(1);
    });
  });
});

describe("theme", () => {
  it("is dark at first, and a choice survives a reload", async () => {
    await withPage({ script: { answers: signedIn } }, async (opened) => {
      const page = await load(opened);
      const rootClasses = () => page.evaluate(() => [...document.documentElement.classList].sort());
      expect(await rootClasses()).toEqual(["dark"]);
      await page.locator("[data-testid=sidebar]").getByRole("button", { name: "Settings" }).click();
      await page.getByRole("radio", { name: "Light" }).click();
      expect(await rootClasses()).toEqual(["light"]);
      const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      expect(await background()).toBe("rgb(255, 255, 255)");
      await page.reload();
      await page.locator("[data-screen=home]").waitFor();
      expect(await rootClasses()).toEqual(["light"]);
      // "system" follows the system's preference when applied (light here).
      await page.locator("[data-testid=sidebar]").getByRole("button", { name: "Settings" }).click();
      await page.getByRole("radio", { name: "System" }).click();
      expect(await rootClasses()).toEqual(["light"]);
      await page.emulateMedia({ colorScheme: "dark" });
      await page.reload();
      await page.locator("[data-screen=home]").waitFor();
      expect(await rootClasses()).toEqual(["dark"]);
      expect(await background()).toBe("rgb(10, 10, 10)");
    });
  });
});

describe("toasts", () => {
  it("a promise toast shows loading, then its outcome; three at most, gone after 5 s", async () => {
    const answers = {
      ...signedIn,
      set_album_archived: { defer: true as const },
      save_album_settings: { defer: true as const },
    } satisfies StubAnswers;
    await withPage({ script: { answers } }, async (opened) => {
      const page = opened.page;
      await page.clock.install();
      await load(opened);
      await page.locator("[data-testid=sidebar] [data-album-id='1']").click();
      // Four promise toasts at once: three saves of a renamed album on
      // leaving its settings, then archiving it.
      for (let i = 0; i < 3; i += 1) {
        await openAlbumSettings(page);
        await page.getByLabel("Album name").fill(`Summer ${i}`);
        await page.getByRole("button", { name: "Back to album" }).click();
      }
      await openAlbumSettings(page);
      await page.getByRole("button", { name: "Archive album" }).click();
      await page.getByTestId("archive-dialog").getByRole("button", { name: "Archive album" }).click();
      const toasts = page.locator("[data-sonner-toast][data-visible=true]");
      // All four first: three visible ones can be the saves alone, before
      // the archiving's toast has come.
      await expect.poll(() => page.locator("[data-sonner-toast]").count()).toBe(4);
      await expect.poll(() => toasts.count()).toBe(3);
      await expect.poll(() => toasts.first().textContent()).toContain("Archiving album...");
      await stub(page).run((s) => {
        s.settle("save_album_settings", { value: null });
        s.settle("save_album_settings", { value: null });
        s.settle("save_album_settings", { value: null });
        s.settle("set_album_archived", { error: "no network" });
      });
      await expect.poll(() => page.locator("[data-sonner-toast][data-type=error]").count()).toBe(1);
      expect(await page.locator("[data-sonner-toast][data-type=error]").textContent()).toContain("Could not archive album");
      // The toasts sit at the bottom right, at most 24rem wide.
      const box = (await toasts.first().boundingBox())!;
      expect(box.x + box.width).toBeGreaterThan(1280 - 64);
      expect(box.y + box.height).toBeGreaterThan(800 - 64);
      expect(box.width).toBeLessThanOrEqual(384);
      await page.clock.runFor(5_500);
      await expect.poll(() => page.locator("[data-sonner-toast]").count()).toBe(0);
    });
  });
});

describe("toast placement", () => {
  it.each([
    [1280, "right"],
    // Between 600 px (where sonner goes full width on its own) and 640 px.
    [620, "centre"],
  ])("at %i px toasts sit bottom %s", async (width, place) => {
    const answers = { ...signedIn, set_album_archived: { defer: true as const } } satisfies StubAnswers;
    await withPage({ script: { answers }, viewport: { width, height: 700 } }, async (opened) => {
      const page = await load(opened);
      await page.locator("[data-screen=home]").waitFor();
      if ((await page.locator("[data-sidebar-state]").getAttribute("data-sidebar-state")) === "closed") {
        await page.locator("main").getByTestId("sidebar-toggle").click();
      }
      await page.getByTestId("sidebar").locator("[data-album-id='1']").click();
      await openAlbumSettings(page);
      await page.getByRole("button", { name: "Archive album" }).click();
      await page.getByTestId("archive-dialog").getByRole("button", { name: "Archive album" }).click();
      const toast = page.locator("[data-sonner-toast]").first();
      await toast.waitFor();
      const box = (await toast.boundingBox())!;
      const centre = box.x + box.width / 2;
      if (place === "centre") expect(Math.abs(centre - width / 2)).toBeLessThan(8);
      else expect(width - (box.x + box.width)).toBeLessThan(64);
      expect(700 - (box.y + box.height)).toBeLessThan(64);
    });
  });
});

describe("side bar", () => {
  it.each([
    [1280, "open", 256],
    [700, "closed", 288],
  ])("at %i px it starts %s; Ctrl+B and the toggle switch it", async (width, initial, openWidth) => {
    await withPage({ script: { answers: signedIn }, viewport: { width, height: 700 } }, async (opened) => {
      const page = await load(opened);
      await page.locator("[data-screen=home]").waitFor();
      const frame = page.locator("[data-sidebar-state]");
      const state = () => frame.getAttribute("data-sidebar-state");
      expect(await state()).toBe(initial);
      const flipped = initial === "open" ? "closed" : "open";
      // Keys go to the page from a click on an empty part of the content.
      const content = (await page.locator("main").boundingBox())!;
      await page.mouse.click(content.x + content.width - 4, content.y + content.height - 4);
      await page.keyboard.press("Control+b");
      expect(await state()).toBe(flipped);
      await page.keyboard.press("Control+b");
      expect(await state()).toBe(initial);
      // One toggle in each view: the screen's while the bar is closed or a
      // panel, the bar's own once it is open.
      expect(await page.getByTestId("sidebar").getByTestId("sidebar-toggle").count()).toBe(1);
      expect(await page.locator("main").getByTestId("sidebar-toggle").count()).toBe(initial === "closed" ? 1 : 0);
      if (initial === "closed") await page.locator("main").getByTestId("sidebar-toggle").click();
      expect(await state()).toBe("open");
      await animationsDone(page);
      const box = (await page.getByTestId("sidebar").boundingBox())!;
      expect(Math.round(box.width)).toBe(openWidth);
      // Narrow: the panel lies over the content, which keeps its width.
      const main = (await page.locator("main").boundingBox())!;
      expect(Math.round(main.x)).toBe(width >= 768 ? openWidth : 0);
      // Choosing a place closes the narrow panel; the wide bar stays.
      await page.getByTestId("sidebar").getByRole("button", { name: "Settings" }).click();
      await page.locator("[data-screen=settings]").waitFor();
      expect(await state()).toBe(width >= 768 ? "open" : "closed");
    });
  });
});

