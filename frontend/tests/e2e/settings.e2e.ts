// The user settings, the organisation administration and the log viewer in a
// browser: adding members with a failure, a language change that reloads the
// page, the log viewer's refreshing on the page clock, and the two settings
// screens that save the same record.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { AlbumPhoto, Organisation, OrganisationMember, UserSettings } from "@/bridge/forms";
import { album, launchBrowser, load, openPage, pngOfColour, settled, signedOut, stub, type PageOptions } from "./harness";
import type { StubAnswers, StubScript } from "../stub/bridge-stub";

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser.close();
});

const ada = {
  email: "ada@example.com",
  userId: 42,
  globalNickname: "Ada",
  localStorageRoot: "/home/ada/Pictures/Vantro",
  downloadPolicy: "return album.name",
  encryptionConfigured: true,
} satisfies UserSettings;

const answers = {
  ...signedOut,
  get_auth_state: { value: "registered" },
  list_albums: { value: [album(1, "Summer")] },
  get_user_settings: { value: ada },
} satisfies StubAnswers;

async function withPage(options: PageOptions, body: (page: Page) => Promise<void>) {
  const opened = await openPage(browser, options);
  try {
    await body(await load(opened));
  } finally {
    await opened.close();
  }
}

async function openSettings(page: Page) {
  await page.getByTestId("sidebar").getByRole("button", { name: "Settings" }).click();
  await page.locator("[data-screen=settings]").getByLabel("Nickname").waitFor();
}

describe("organisation administration", () => {
  const member = (userId: number, email: string | null, role: OrganisationMember["role"] = "member"): OrganisationMember => ({
    userId,
    email,
    role,
  });
  const acme = (members: OrganisationMember[]): Organisation => ({ id: 5, name: "Acme", role: "admin", members });
  const before = [member(42, "ada@example.com", "admin"), member(8, "carl@example.com")];

  it("adds three people of whom one fails: the toast names that one, the two others show after the reload", async () => {
    const script = {
      answers: {
        ...answers,
        list_organisations: { value: [acme(before)] },
        list_known_users: {
          value: [
            { userId: 7, nickname: "Bea" },
            { userId: 8, nickname: "Carl" },
            { userId: 9, nickname: null },
            { userId: 10, nickname: "Dora" },
          ],
        },
        // Called for Bea, user 9 and Dora, in that order.
        set_organisation_role: [{ value: null }, { error: "unknown user" }, { value: null }],
      },
    } satisfies StubScript;
    await withPage({ script }, async (page) => {
      await openSettings(page);
      const section = page.getByTestId("organisations");
      await section.locator("[data-member-id='8']").waitFor();
      // The user's own line can neither change role nor be removed.
      const own = section.locator("[data-member-id='42']");
      expect(await own.getByRole("combobox").isDisabled()).toBe(true);
      expect(await own.getByRole("button", { name: "Remove member" }).isDisabled()).toBe(true);
      expect(await section.locator("[data-member-id='8']").getByRole("button", { name: "Remove member" }).isEnabled()).toBe(true);

      await section.getByRole("button", { name: "Add members" }).click();
      const dialog = page.getByTestId("add-members-dialog");
      expect(await dialog.locator("[data-candidate-id]").allTextContents()).toEqual(["Bea", "User 9", "Dora"]);
      for (const name of ["Dora", "Bea", "User 9"]) await dialog.getByLabel(name).click();
      // What the back end will list once the two have been added.
      await stub(page).run(
        (s, after) => s.answer("list_organisations", { value: [after] }),
        acme([...before, member(7, "bea@example.com"), member(10, "dora@example.com")]),
      );
      await dialog.getByRole("button", { name: "Add", exact: true }).click();

      await page.locator("[data-sonner-toast][data-type=error]").getByText("Could not add User 9").waitFor();
      await section.locator("[data-member-id='10']").waitFor();
      expect(await section.locator("[data-member-id]").evaluateAll((lines) => lines.map((line) => line.getAttribute("data-member-id")))).toEqual([
        "42",
        "8",
        "7",
        "10",
      ]);
      expect((await stub(page).calls("set_organisation_role")).map((call) => call.args)).toEqual([
        { organisationId: 5, userId: 7, role: "member" },
        { organisationId: 5, userId: 9, role: "member" },
        { organisationId: 5, userId: 10, role: "member" },
      ]);
    });
  });

  it("a role change goes through at once and reloads the list", async () => {
    const script = {
      answers: { ...answers, list_organisations: { value: [acme(before)] }, set_organisation_role: { value: null } },
    } satisfies StubScript;
    await withPage({ script }, async (page) => {
      await openSettings(page);
      const carl = page.getByTestId("organisations").locator("[data-member-id='8']");
      await carl.getByRole("combobox").click();
      await stub(page).run(
        (s, after) => s.answer("list_organisations", { value: [after] }),
        acme([before[0]!, member(8, "carl@example.com", "admin")]),
      );
      await page.getByRole("option", { name: "Admin" }).click();
      await page.getByText("Role changed").waitFor();
      await expect.poll(() => carl.getByRole("combobox").textContent()).toBe("Admin");
      expect((await stub(page).calls("set_organisation_role")).map((call) => call.args)).toEqual([
        { organisationId: 5, userId: 8, role: "admin" },
      ]);
      expect((await stub(page).calls("list_organisations")).filter((call) => call.args.withMembers === true)).toHaveLength(2);
    });
  });
});

describe("language", () => {
  const photo = {
    id: 11,
    path: "/albums/summer/11.png",
    thumbnail: "/thumbnails/11.png",
    resolution: "original",
    size: 2048,
    captureTime: "2024-07-14T10:00:00+00:00",
    fileName: "IMG_11.png",
    location: null,
    authorId: 42,
    authorNickname: "Ada",
  } satisfies AlbumPhoto;
  const files = { [photo.path]: pngOfColour(16, 16, [200, 40, 40]), [photo.thumbnail]: pngOfColour(8, 8, [40, 40, 200]) };

  it("choosing French saves the edited nickname first, then reloads the page in French with French dates", async () => {
    const script = {
      answers: {
        ...answers,
        get_album_content: { value: [photo] },
        save_user_settings: { defer: true as const },
        set_language: { defer: true as const },
      },
    } satisfies StubScript;
    await withPage({ script, files }, async (page) => {
      await openSettings(page);
      await page.getByLabel("Nickname").fill("Countess");
      await page.getByRole("radio", { name: "Français" }).click();
      await page.waitForFunction(() => window.__VANTRO_STUB__.pendingCount("save_user_settings") === 1);
      await settled(page);
      // The language waits for the save.
      expect(await stub(page).calls("set_language")).toEqual([]);
      await stub(page).run((s) => s.settle("save_user_settings", { value: null }));
      await page.waitForFunction(() => window.__VANTRO_STUB__.pendingCount("set_language") === 1);
      expect((await stub(page).calls()).filter((c) => c.cmd === "save_user_settings" || c.cmd === "set_language")).toEqual([
        { cmd: "save_user_settings", args: { settings: { globalNickname: "Countess", localStorageRoot: null, downloadPolicy: null } } },
        { cmd: "set_language", args: { language: "fr" } },
      ]);

      // From now on the back end answers French, as it would after storing it.
      await page.context().addInitScript(() => window.__VANTRO_STUB__.answer("get_language", { value: "fr" }));
      const reloaded = page.waitForEvent("load");
      await stub(page).run((s) => s.settle("set_language", { value: null }));
      await reloaded;
      // A reload starts at home, in French.
      await page.locator("[data-screen=home]").waitFor();
      await page.getByTestId("sidebar").getByRole("button", { name: "Paramètres" }).waitFor();
      await page.getByTestId("sidebar").locator("[data-album-id='1']").click();
      await page.getByTestId("photo-grid").getByText("14 juil. 2024").waitFor();
      await page.getByTestId("sidebar").getByRole("button", { name: "Paramètres" }).click();
      await page.getByText("Compte", { exact: true }).waitFor();
      expect(await page.getByRole("radio", { name: "Français" }).getAttribute("aria-checked")).toBe("true");
    });
  });

  it("a refused language change shows nothing and does not reload", async () => {
    const script = { answers: { ...answers, set_language: { error: "database is locked" } } } satisfies StubScript;
    await withPage({ script }, async (page) => {
      await openSettings(page);
      let loads = 0;
      page.on("load", () => (loads += 1));
      await page.getByRole("radio", { name: "Nederlands" }).click();
      await expect.poll(async () => (await stub(page).calls("set_language")).length).toBe(1);
      await settled(page);
      expect(loads).toBe(0);
      expect(await page.locator("[data-sonner-toast]").count()).toBe(0);
      expect(await page.getByRole("radio", { name: "English" }).getAttribute("aria-checked")).toBe("true");
    });
  });
});

describe("log viewer", () => {
  const first = ["INFO app_lib db version 28", "WARN vantro_core::sync upload slow", "INFO app_lib hostname : api.example"];
  // The log rotated to as many lines: taken for the same log.
  const rotated = ["INFO app_lib rotated 1", "INFO app_lib rotated 2", "INFO app_lib rotated 3"];
  const grown = [...first, "ERROR vantro_core::sync::upload ticket refused"];

  it("reads at once and every 5 s while on, ignores an answer of the same length, narrows by search", async () => {
    const script = {
      answers: {
        ...answers,
        read_logs: [{ value: first }, { value: rotated }, { value: grown }, { error: "log folder gone" }, { value: grown }],
        reveal_logs: { error: "no file manager" },
      },
    } satisfies StubScript;
    const expectedConsoleErrors = ["Unable to read logs", "Unable to open the log folder"];
    const opened = await openPage(browser, { script, expectedConsoleErrors });
    try {
      const page = opened.page;
      const start = Date.parse("2026-12-01T09:00:00Z");
      await page.clock.install({ time: start });
      await load(opened);
      // From here on time moves only when the test says so.
      await page.clock.pauseAt(start + 60_000);
      const reads = async () => (await stub(page).calls("read_logs")).length;
      const text = () => page.getByTestId("log-lines").innerText();

      await openSettings(page);
      await page.getByRole("button", { name: "View logs" }).click();
      await page.getByTestId("log-lines").getByText("db version 28").waitFor();
      expect(await reads()).toBe(1);
      expect(await text()).toBe(first.join("\n"));

      await page.clock.runFor(4_900);
      expect(await reads()).toBe(1);
      await page.clock.runFor(100);
      await expect.poll(reads).toBe(2);
      // Same number of lines: the view stays as it was.
      await page.clock.runFor(100);
      expect(await text()).toBe(first.join("\n"));

      await page.clock.runFor(5_000);
      await expect.poll(text).toBe(grown.join("\n"));

      // The search ignores case and keeps the order.
      const search = page.getByRole("searchbox", { name: "Search the logs" });
      await search.fill("SYNC");
      expect(await text()).toBe([grown[1], grown[3]].join("\n"));
      await search.fill("panic");
      expect(await text()).toBe("No line matches your search.");
      await search.fill("");

      // Paused: no reads, however long.
      await page.getByRole("button", { name: "Pause refreshing" }).click();
      await page.clock.runFor(20_000);
      expect(await reads()).toBe(3);
      // Resumed: a read at once (which fails: the lines stay).
      await page.getByRole("button", { name: "Resume refreshing" }).click();
      await expect.poll(reads).toBe(4);
      await expect.poll(() => opened.consoleErrors.some((line) => line.startsWith("Unable to read logs"))).toBe(true);
      expect(await text()).toBe(grown.join("\n"));
      await page.clock.runFor(5_000);
      await expect.poll(reads).toBe(5);

      await page.getByRole("button", { name: "Open log folder" }).click();
      await expect.poll(() => opened.consoleErrors.some((line) => line.startsWith("Unable to open the log folder"))).toBe(true);
      expect((await stub(page).calls("reveal_logs")).map((call) => call.args)).toEqual([{}]);

      // Left: the timer stops.
      await page.getByRole("button", { name: "Back" }).click();
      await page.locator("[data-screen=settings]").waitFor();
      await page.clock.runFor(20_000);
      expect(await reads()).toBe(5);
    } finally {
      await opened.close();
    }
  });

  it("an empty log shows an empty area, not the no-match notice", async () => {
    await withPage({ script: { answers } }, async (page) => {
      await openSettings(page);
      await page.getByRole("button", { name: "View logs" }).click();
      await expect.poll(async () => (await stub(page).calls("read_logs")).length).toBe(1);
      await page.getByRole("searchbox", { name: "Search the logs" }).fill("anything");
      expect(await page.getByTestId("log-lines").innerText()).toBe("");
    });
  });
});

describe("the settings screen and the policy editor save the same record", () => {
  // The back end's save_user_settings: a null key is left as it is.
  function land(record: typeof ada, settings: Record<string, unknown>) {
    const next: Record<string, unknown> = { ...record };
    for (const [key, value] of Object.entries(settings)) if (value !== null) next[key] = value;
    return next;
  }

  it.each([
    ["the editor's save lands first", ["oldest", "newest"] as const],
    ["the settings' save lands first", ["newest", "oldest"] as const],
  ])("neither the policy nor the nickname is lost when %s", async (_, order) => {
    const script = {
      answers: {
        ...answers,
        save_user_settings: { defer: true as const },
        preview_download_policy: { value: "/home/ada/Pictures/Vantro/Summer/IMG_2041.jpg" },
      },
    } satisfies StubScript;
    await withPage({ script }, async (page) => {
      // The policy edited, and the editor left: its save is held.
      await openSettings(page);
      await page.getByRole("button", { name: "Configure" }).click();
      const script = page.locator("[data-screen=download-policy]").getByLabel("Download configuration");
      await expect.poll(() => script.inputValue()).toBe(ada.downloadPolicy);
      await script.fill("return album.name .. '/' .. photo.original_file_name");
      await page.getByRole("button", { name: "Back" }).click();
      await page.waitForFunction(() => window.__VANTRO_STUB__.pendingCount("save_user_settings") === 1);

      // The settings screen loads meanwhile: the record without the new policy.
      const nickname = page.locator("[data-screen=settings]").getByLabel("Nickname");
      await expect.poll(() => nickname.inputValue()).toBe("Ada");
      await nickname.fill("Countess");
      await page.getByRole("button", { name: "Back" }).click();
      await page.locator("[data-screen=home]").waitFor();
      await page.waitForFunction(() => window.__VANTRO_STUB__.pendingCount("save_user_settings") === 2);

      const [editorSave, settingsSave] = (await stub(page).calls("save_user_settings")).map((call) => call.args.settings as Record<string, unknown>);
      let record: Record<string, unknown> = { ...ada };
      for (const which of order) {
        await stub(page).run((s, end) => s.settle("save_user_settings", { value: null }, end), which);
        record = land(record as typeof ada, which === "oldest" ? editorSave! : settingsSave!);
      }
      await page.getByText("Settings saved").waitFor();
      await page.getByText("Download configuration saved").waitFor();
      expect(record).toEqual({
        ...ada,
        globalNickname: "Countess",
        downloadPolicy: "return album.name .. '/' .. photo.original_file_name",
      });
    });
  });
});
