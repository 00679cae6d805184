// The packages that would make <style> elements at run time, built with the
// page's build settings and shown under the program's policy: no element is
// made (no violation), and the rules they carried still apply from our style
// sheet.
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import type { Browser } from "playwright-core";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import viteConfig from "../../vite.config.ts";
import { launchBrowser, load, openPage } from "./harness";

let browser: Browser;
let outDir: string;

beforeAll(async () => {
  outDir = mkdtempSync(path.join(os.tmpdir(), "vantro-packages-"));
  await build({
    ...viteConfig,
    configFile: false,
    root: path.resolve(import.meta.dirname, "packages-page"),
    logLevel: "warn",
    build: { ...viteConfig.build, outDir, emptyOutDir: true, chunkSizeWarningLimit: 2048 },
  });
  browser = await launchBrowser();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  rmSync(outDir, { recursive: true, force: true });
});

describe("packages under the policy", () => {
  it("make no <style> element, and their rules come from the style sheet", async () => {
    const opened = await openPage(browser, { pageDir: outDir });
    try {
      const page = await load(opened);
      await page.getByTestId("select-viewport").waitFor();
      const selectViewport = await page.getByTestId("select-viewport").evaluate((e) => getComputedStyle(e).scrollbarWidth);
      await page.keyboard.press("Escape");
      await page.getByTestId("select-viewport").waitFor({ state: "detached" });
      await page.getByRole("button", { name: "toast" }).click();
      await page.getByText("Toasted").waitFor();
      await page.getByRole("button", { name: "open dialog" }).click();
      await page.getByRole("dialog").waitFor();
      expect(await page.locator("style").count()).toBe(0);
      const computed = await page.evaluate(() => ({
        toaster: getComputedStyle(document.querySelector("[data-sonner-toaster]")!).position,
        scrollLocked: getComputedStyle(document.body).overflow,
        scrollViewport: getComputedStyle(document.querySelector("[data-radix-scroll-area-viewport]")!).scrollbarWidth,
      }));
      expect({ ...computed, selectViewport }).toEqual({
        toaster: "fixed",
        scrollLocked: "hidden",
        scrollViewport: "none",
        selectViewport: "none",
      });
    } finally {
      await opened.close();
    }
  });
});
