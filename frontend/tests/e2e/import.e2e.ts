// The folder import in a browser: from the side bar's entry through the scan
// summary to the progress that the back end streams, failures included.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, load, openPage, signedOut, stub } from "./harness";
import type { StubAnswers } from "../stub/bridge-stub";
import type { ScanImportFolderResult } from "@/bridge/forms";

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser.close();
});

const scan = {
  worksites: [
    { name: "Quay Street", visits: 3, files: 4 },
    { name: "Mill Lane", visits: 1, files: 2 },
  ],
  unmatched: 5,
} satisfies ScanImportFolderResult;

const answers = {
  ...signedOut,
  get_auth_state: { value: "registered" },
  list_albums: { value: [] },
  list_organisations: { value: [{ id: 3, name: "Northworks", role: "admin", members: null }] },
  "plugin:dialog|open": { value: "/photos/sites" },
  scan_import_folder: { value: scan },
  import_existing_folder: { defer: true as const },
} satisfies StubAnswers;

async function withSummary(body: (page: Page) => Promise<void>) {
  const opened = await openPage(browser, { script: { answers } });
  try {
    const page = await load(opened);
    await page.getByTestId("sidebar").getByRole("button", { name: "Import a folder" }).click();
    await page.getByTestId("import-folder-dialog").waitFor();
    await body(page);
  } finally {
    await opened.close();
  }
}

describe("the folder import", () => {
  it("counts up to the total, failures included, and ends with an error toast for the skipped photos", async () => {
    await withSummary(async (page) => {
      const dialog = page.getByTestId("import-folder-dialog");
      expect(await stub(page).calls("scan_import_folder")).toEqual([{ cmd: "scan_import_folder", args: { root: "/photos/sites" } }]);
      await dialog.getByText("Organisation albums are not end-to-end encrypted", { exact: false }).waitFor();
      await dialog.getByText("5 images do not follow the folder layout").waitFor();

      await dialog.getByRole("button", { name: "Import" }).click();
      await expect.poll(() => dialog.getByTestId("import-progress").textContent()).toBe("0 / 6");
      const [call] = await stub(page).calls("import_existing_folder");
      expect(call!.args).toMatchObject({ root: "/photos/sites", organisationId: 3 });
      const progress = String(call!.args.onProgress);
      expect(progress).toMatch(/^__CHANNEL__:\d+$/);

      // Four queued, then two whose date could not be written: six handled.
      for (let handled = 1; handled <= 5; handled += 1) {
        await stub(page).run((s, [channel, n]) => s.send(channel as string, n), [progress, handled]);
      }
      await expect.poll(() => dialog.getByTestId("import-progress").textContent()).toBe("5 / 6");
      await page.keyboard.press("Escape");
      expect(await dialog.isVisible()).toBe(true);
      expect(await dialog.getByRole("button", { name: "Cancel" }).isDisabled()).toBe(true);

      await stub(page).run((s, channel) => s.send(channel, 6), progress);
      await expect.poll(() => dialog.getByTestId("import-progress").textContent()).toBe("6 / 6");
      expect(await dialog.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("6");

      await stub(page).run((s) =>
        s.settle("import_existing_folder", {
          value: { albumsCreated: 2, filesQueued: 4, datesWritten: 1, failed: ["/photos/sites/a.jpg", "/photos/sites/b.jpg"], unmatched: 5 },
        }),
      );
      await page
        .locator("[data-sonner-toast][data-type=error]")
        .getByText("2 albums created, 4 photos added, 1 dates written, 2 photos skipped (date could not be written)")
        .waitFor();
      await dialog.waitFor({ state: "detached" });
    });
  });

  it("shows worksites without photos as finished at once, with a full bar", async () => {
    const empty = { worksites: [{ name: "Quay Street", visits: 2, files: 0 }, { name: "Mill Lane", visits: 1, files: 0 }], unmatched: 0 };
    const opened = await openPage(browser, { script: { answers: { ...answers, scan_import_folder: { value: empty } } } });
    try {
      const page = await load(opened);
      await page.getByTestId("sidebar").getByRole("button", { name: "Import a folder" }).click();
      const dialog = page.getByTestId("import-folder-dialog");
      await dialog.getByRole("button", { name: "Import" }).click();
      await expect.poll(() => dialog.getByTestId("import-progress").textContent()).toBe("0 / 0");
      const bar = dialog.getByRole("progressbar");
      expect(await bar.getAttribute("data-state")).toBe("complete");
      expect(await bar.getAttribute("aria-valuenow")).toBe(await bar.getAttribute("aria-valuemax"));
      await stub(page).run((s) =>
        s.settle("import_existing_folder", { value: { albumsCreated: 2, filesQueued: 0, datesWritten: 0, failed: [], unmatched: 0 } }),
      );
      await page.locator("[data-sonner-toast][data-type=success]").waitFor();
      await dialog.waitFor({ state: "detached" });
    } finally {
      await opened.close();
    }
  });

  it("shows a failed scan in a toast and no dialog", async () => {
    const opened = await openPage(browser, { script: { answers: { ...answers, scan_import_folder: { error: "permission denied" } } } });
    try {
      const page = await load(opened);
      await page.getByTestId("sidebar").getByRole("button", { name: "Import a folder" }).click();
      await page.locator("[data-sonner-toast][data-type=error]").getByText("Could not read this folder").waitFor();
      expect(await page.getByTestId("import-folder-dialog").count()).toBe(0);
    } finally {
      await opened.close();
    }
  });
});
