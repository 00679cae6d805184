// The download-policy editor in a browser: the preview waits for typing to
// stop and shows only the newest answer; leaving saves the root and the
// script alone.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, load, openPage, settled, signedOut, stub, testUser } from "./harness";
import type { StubAnswers } from "../stub/bridge-stub";

// The editor's wait for the typing to stop (previewDelayMs of
// src/screens/download-policy/preview.ts, whose imports only the page's
// build resolves).
const previewDelayMs = 300;
// How far ahead of the page's now its clock is paused: far above one round
// trip to the page.
const pauseMarginMs = 1_000;

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser.close();
});

const settings = { ...testUser, localStorageRoot: "/home/ada/Vantro", downloadPolicy: "root_folder + '/' + album.name" };

const answers = {
  ...signedOut,
  get_auth_state: { value: "registered" },
  list_albums: { value: [] },
  get_user_settings: { value: settings },
  save_user_settings: { value: null },
  preview_download_policy: { value: "/home/ada/Vantro/Holidays" },
} satisfies StubAnswers;

async function withEditor(body: (page: Page) => Promise<void>) {
  const opened = await openPage(browser, { script: { answers } });
  try {
    // The page's clock, so that a test can hold it still (time flows as usual
    // until then).
    await opened.page.clock.install();
    const page = await load(opened);
    await page.getByTestId("sidebar").getByRole("button", { name: "Settings" }).click();
    // The settings screen's way to the editor.
    await page.getByRole("button", { name: /^(Configure|Download policy)$/ }).click();
    await page.locator("[data-screen=download-policy]").waitFor();
    await body(page);
  } finally {
    await opened.close();
  }
}

const previews = async (page: Page) => (await stub(page).calls("preview_download_policy")).map((call) => call.args);
const previewLine = (page: Page) => page.getByTestId("policy-preview");

describe("the policy editor", () => {
  it("sends one preview after fast typing and ignores an older answer that comes late", async () => {
    await withEditor(async (page) => {
      await expect.poll(() => previewLine(page).textContent()).toBe("/home/ada/Vantro/Holidays");
      expect(await previews(page)).toHaveLength(1);

      await stub(page).run((s) => s.answer("preview_download_policy", { defer: true }));
      const script = page.getByRole("textbox", { name: "Download configuration" });
      // The page's clock stands still while the keys go in, however slowly a
      // loaded machine delivers them: only the editor's own delay, run out
      // once the typing is done, sends the preview. The pause is set from the
      // page's own clock: one taken from this process's could already lie in
      // the page's past by the time the call lands.
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + pauseMarginMs);
      await script.press("End");
      await script.pressSequentially(" + '/x'", { delay: 40 });
      expect(await previews(page)).toHaveLength(1);
      await page.clock.runFor(previewDelayMs);
      await expect.poll(async () => (await previews(page)).length).toBe(2);
      await page.clock.resume();
      const typed = await previews(page);
      expect(typed).toHaveLength(2);
      expect(typed[1]).toMatchObject({ code: "root_folder + '/' + album.name + '/x'", root: "/home/ada/Vantro" });

      // A newer change while the first typed preview is still out.
      await script.pressSequentially("y");
      await expect.poll(async () => (await previews(page)).length).toBe(3);
      await stub(page).run((s) => s.settle("preview_download_policy", { value: "/newest/xy" }, "newest"));
      await expect.poll(() => previewLine(page).textContent()).toBe("/newest/xy");
      await stub(page).run((s) => s.settle("preview_download_policy", { value: "/older/x" }, "oldest"));
      await settled(page);
      expect(await previewLine(page).textContent()).toBe("/newest/xy");
    });
  });

  it("shows the script's error and the not-saved text", async () => {
    await withEditor(async (page) => {
      await previewLine(page).waitFor();
      await stub(page).run((s) => s.answer("preview_download_policy", { error: "line 1: unexpected end of script" }));
      await page.getByRole("textbox", { name: "Download configuration" }).fill("root_folder +");
      await expect.poll(() => previewLine(page).getAttribute("data-kind")).toBe("error");
      expect(await previewLine(page).textContent()).toBe("line 1: unexpected end of script");
      await stub(page).run((s) => s.answer("preview_download_policy", { value: null }));
      await page.getByRole("textbox", { name: "Download configuration" }).fill("null");
      await expect.poll(() => previewLine(page).textContent()).toBe("Not saved on this computer");
    });
  });

  it("saves on leaving only the root and the script, the nickname left as it is", async () => {
    await withEditor(async (page) => {
      await stub(page).run((s) => s.answer("plugin:dialog|open", { value: "/media/photos" }));
      await page.getByTestId("root-folder").click();
      await expect.poll(() => page.getByTestId("root-folder").textContent()).toBe("/media/photos");
      await page.getByRole("textbox", { name: "Download configuration" }).fill("root_folder");
      await page.getByRole("button", { name: "Back" }).click();
      await page.locator("[data-screen=settings]").waitFor();
      await expect.poll(async () => (await stub(page).calls("save_user_settings")).map((call) => call.args)).toEqual([
        { settings: { globalNickname: null, localStorageRoot: "/media/photos", downloadPolicy: "root_folder" } },
      ]);
    });
  });
});
