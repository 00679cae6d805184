// Screenshots of the shell's screens, light and dark, wide and narrow, into
// VANTRO_SCREENSHOT_DIR (make screenshots; never part of make test).
import { mkdirSync } from "node:fs";
import path from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, it } from "vitest";
import { album, launchBrowser, load, openAlbumSettings, openPage, signedOut, stub } from "./harness";
import type { StubAnswers } from "../stub/bridge-stub";
import type { AlbumEvent, ScanImportFolderResult } from "@/bridge/forms";

const outDir = process.env.VANTRO_SCREENSHOT_DIR!;
let browser: Browser;
beforeAll(async () => {
  mkdirSync(outDir, { recursive: true });
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser.close();
});

const albums = [album(1, "Summer in the hills"), album(2, "Winter"), album(3, "Birthday")];
const hoursAgo = (hours: number) => new Date(Date.now() - hours * 3_600_000).toISOString();
const signedIn = {
  ...signedOut,
  get_auth_state: { value: "registered" },
  list_albums: { value: [{ ...albums[0]!, isEncrypted: false }, ...albums.slice(1)] },
  share: { value: { link: "vantro.test/i#U2NyZWVuc2hvdCBsaW5rIQ==", isEncrypted: false } },
  invite_by_email: {
    value: [
      { email: "lucas@example.com", reason: "no-shared-album" },
      { email: "emma@example.com", reason: "failed" },
    ],
  },
  list_members: {
    value: [
      { userId: 42, nickname: "Ada", lastSeen: hoursAgo(0), isMe: true },
      { userId: 7, nickname: "Bob", lastSeen: hoursAgo(0.0001), isMe: false },
      { userId: 8, nickname: "Chloé", lastSeen: hoursAgo(5), isMe: false },
      { userId: 9, nickname: null, lastSeen: hoursAgo(30), isMe: false },
    ],
  },
} satisfies StubAnswers;

async function openShareDialog(page: Page) {
  await (await sidebar(page)).locator("[data-album-id='1']").click();
  await page.getByTestId("album-toolbar").getByRole("button", { name: "More actions" }).click();
  await page.getByRole("menuitem", { name: "Share" }).click();
  const dialog = page.getByTestId("share-dialog");
  await dialog.getByTestId("share-link").waitFor();
  return dialog;
}

// Below 768 px the side bar is a panel that starts closed.
async function sidebar(page: Page) {
  const frame = page.locator("[data-sidebar-state]");
  await page.locator("[data-screen=home]").waitFor();
  if ((await frame.getAttribute("data-sidebar-state")) === "closed") {
    await page.locator("main").getByTestId("sidebar-toggle").click();
  }
  return page.getByTestId("sidebar");
}

interface Shot {
  name: string;
  signedIn: boolean;
  reach?: (page: Page) => Promise<void>;
}

const shots: Shot[] = [
  { name: "sign-in", signedIn: false },
  {
    name: "sign-in-qr",
    signedIn: false,
    reach: async (page) => {
      await page.locator("[data-screen=sign-in]").waitFor();
      await stub(page).run((s) => s.emit("login_flow_update", { kind: "qr_started", qr_content: "vantro-qr:screenshot" }));
    },
  },
  { name: "home", signedIn: true },
  {
    name: "album-detail",
    signedIn: true,
    reach: async (page) => (await sidebar(page)).locator("[data-album-id='1']").click(),
  },
  {
    name: "settings",
    signedIn: true,
    reach: async (page) => (await sidebar(page)).getByRole("button", { name: "Settings" }).click(),
  },
  {
    name: "album-settings",
    signedIn: true,
    reach: async (page) => {
      await (await sidebar(page)).locator("[data-album-id='1']").click();
      await openAlbumSettings(page);
    },
  },
  {
    name: "album-cover-picker",
    signedIn: true,
    reach: async (page) => {
      await (await sidebar(page)).locator("[data-album-id='1']").click();
      await openAlbumSettings(page);
      await page.getByRole("button", { name: "Edit album cover" }).click();
    },
  },
  {
    name: "album-event-log",
    signedIn: true,
    reach: async (page) => {
      await (await sidebar(page)).locator("[data-album-id='1']").click();
      await openAlbumSettings(page);
      const at = "2024-07-14T18:05:09+00:00";
      await stub(page).run(
        (s, events) => s.answer("list_album_events", { value: events }),
        [
          { time: at, authorId: 7, authorNickname: "Bea", type: "setTitle", title: "Summer in the hills" },
          { time: at, authorId: null, authorNickname: null, type: "setEcoMode", value: true },
          { time: at, authorId: 9, authorNickname: null, type: "join" },
        ] satisfies AlbumEvent[],
      );
      await page.getByRole("button", { name: "Show event log" }).click();
    },
  },
  {
    name: "album-archive-dialog",
    signedIn: true,
    reach: async (page) => {
      await (await sidebar(page)).locator("[data-album-id='1']").click();
      await openAlbumSettings(page);
      await page.getByRole("button", { name: "Archive album" }).click();
    },
  },
  {
    name: "share-dialog",
    signedIn: true,
    reach: async (page) => {
      await openShareDialog(page);
    },
  },
  {
    name: "share-dialog-qr-failures",
    signedIn: true,
    reach: async (page) => {
      const dialog = await openShareDialog(page);
      await dialog.getByRole("button", { name: "Show QR code" }).click();
      await dialog.getByLabel("Invite by email").fill("ann@example.com, lucas@example.com; emma@example.com");
      await dialog.getByRole("button", { name: "Send invitations" }).click();
      await dialog.getByTestId("invite-failures").waitFor();
    },
  },
  {
    name: "album-members",
    signedIn: true,
    reach: async (page) => {
      await (await sidebar(page)).locator("[data-album-id='1']").click();
      await openAlbumSettings(page);
      await page.getByTestId("album-members").locator("[data-member-id='9']").waitFor();
    },
  },
  {
    name: "album-members-remove",
    signedIn: true,
    reach: async (page) => {
      await (await sidebar(page)).locator("[data-album-id='1']").click();
      await openAlbumSettings(page);
      await page.getByTestId("album-members").locator("[data-member-id='8']").getByRole("button", { name: "Remove member" }).click();
      await page.getByTestId("remove-member-dialog").waitFor();
    },
  },
  {
    name: "toasts",
    signedIn: true,
    reach: async (page) => {
      await (await sidebar(page)).locator("[data-album-id='1']").click();
      await openAlbumSettings(page);
      await page.getByRole("button", { name: "Archive album" }).click();
      const confirm = page.getByTestId("archive-dialog").getByRole("button", { name: "Archive album" });
      // A failed attempt keeps the dialog open for the second, left loading.
      await confirm.click();
      await stub(page).run((s) => s.settle("set_album_archived", { error: "no network" }));
      await confirm.click();
      await page.waitForTimeout(500);
    },
  },
  // The user settings with an administered organisation, its add dialog, and
  // the log viewer with and without a match.
  ...((): Shot[] => {
    const settingsWith = async (page: Page) => {
      await stub(page).run((s) => {
        s.answer("list_organisations", {
          value: [
            {
              id: 5,
              name: "Hill Walkers",
              role: "admin",
              members: [
                { userId: 42, email: "ada@example.com", role: "admin" },
                { userId: 7, email: "bob@example.com", role: "member" },
                { userId: 9, email: null, role: "member" },
              ],
            },
          ],
        });
        s.answer("list_known_users", {
          value: [
            { userId: 7, nickname: "Bob" },
            { userId: 8, nickname: "Chloé" },
            { userId: 10, nickname: null },
            { userId: 11, nickname: "Dmitri" },
          ],
        });
      });
      await (await sidebar(page)).getByRole("button", { name: "Settings" }).click();
      await page.getByTestId("organisations").locator("[data-member-id='9']").waitFor();
    };
    const logsWith = async (page: Page) => {
      await stub(page).run((s) =>
        s.answer("read_logs", {
          value: [
            "[2026-12-17][09:12:03][app_lib][INFO] db version 28",
            "[2026-12-17][09:12:03][app_lib][INFO] hostname : https://api.vantro.example",
            "[2026-12-17][09:12:03][app_lib][INFO] local storage root : \"/home/ada/Pictures/Vantro\"",
            "[2026-12-17][09:12:05][vantro_core::sync][WARN] Ignored error: a very long line that goes on and on to show how the viewer wraps what does not fit in one line of the window",
            "[2026-12-17][09:12:09][vantro_core::sync::upload][INFO] ticket 381 sent",
          ],
        }),
      );
      await (await sidebar(page)).getByRole("button", { name: "Settings" }).click();
      await page.getByRole("button", { name: "View logs" }).click();
      await page.getByTestId("log-lines").getByText("db version 28").waitFor();
    };
    return [
      { name: "user-settings-organisations", signedIn: true, reach: settingsWith },
      {
        name: "organisation-add-members",
        signedIn: true,
        reach: async (page) => {
          await settingsWith(page);
          await page.getByTestId("organisations").getByRole("button", { name: "Add members" }).click();
          await page.getByTestId("add-members-dialog").getByLabel("Chloé").click();
        },
      },
      { name: "logs", signedIn: true, reach: logsWith },
      {
        name: "logs-no-match",
        signedIn: true,
        reach: async (page) => {
          await logsWith(page);
          await page.getByRole("searchbox", { name: "Search the logs" }).fill("panic");
        },
      },
    ];
  })(),
];

// The download-policy editor (reached from the settings) and the folder
// import (the side bar's entry for an administrator of the import's
// organisation).
const policyScript = [
  "fn pad2(n) {",
  "    let s = n.to_string();",
  '    if s.len() < 2 { return "0" + s; }',
  "    s",
  "}",
  "",
  "fn get_download_location() {",
  "    let date = photo.date;",
  '    let day = date.year + "-" + pad2(date.month) + "-" + pad2(date.day);',
  '    return root_folder + "/" + date.year + "/" + album.name + "/" + day;',
  "}",
].join("\n");

async function openPolicyEditor(page: Page) {
  await stub(page).run(
    (s, settings) => s.answer("get_user_settings", { value: settings }),
    { userId: 42, email: "ada@example.com", globalNickname: null, encryptionConfigured: true, localStorageRoot: "/home/ada/Vantro", downloadPolicy: policyScript },
  );
  await (await sidebar(page)).getByRole("button", { name: "Settings" }).click();
  await page.getByRole("button", { name: /^(Configure|Download policy)$/ }).click();
  await page.getByTestId("policy-preview").waitFor();
}

const importScan = {
  worksites: [
    { name: "Quay Street", visits: 12, files: 348 },
    { name: "Mill Lane", visits: 3, files: 41 },
    { name: "Harbour Bridge, north pier", visits: 27, files: 1204 },
  ],
  unmatched: 7,
} satisfies ScanImportFolderResult;

// The side bar reads the organisations once per main layout: signing out and
// in again builds a new one that sees the administered organisation.
async function openImportSummary(page: Page, scan: typeof importScan = importScan) {
  await page.locator("[data-screen=home]").waitFor();
  await stub(page).run(
    (s, scanned) => {
      s.answer("list_organisations", { value: [{ id: 3, name: "Northworks", role: "admin", members: null }] });
      s.answer("plugin:dialog|open", { value: "/home/ada/Worksites" });
      s.answer("scan_import_folder", { value: scanned });
      s.answer("import_existing_folder", { defer: true });
      s.answer("get_auth_state", { value: "not-auth" });
      s.emit("auth_state_changed", null);
    },
    scan,
  );
  await page.locator("[data-screen=sign-in]").waitFor();
  await stub(page).run((s) => {
    s.answer("get_auth_state", { value: "registered" });
    s.emit("auth_state_changed", null);
  });
  await (await sidebar(page)).getByRole("button", { name: "Import a folder" }).click();
  const dialog = page.getByTestId("import-folder-dialog");
  await dialog.waitFor();
  return dialog;
}

async function startImport(page: Page) {
  const dialog = await openImportSummary(page);
  await dialog.getByRole("button", { name: "Import" }).click();
  await dialog.getByTestId("import-progress").waitFor();
  const [call] = await stub(page).calls("import_existing_folder");
  const progress = String(call!.args.onProgress);
  await stub(page).run((s, channel) => s.send(channel, 1038), progress);
}

shots.push(
  { name: "download-policy", signedIn: true, reach: openPolicyEditor },
  {
    name: "download-policy-insert",
    signedIn: true,
    reach: async (page) => {
      await openPolicyEditor(page);
      await page.getByRole("button", { name: "Insert" }).click();
      await page.getByRole("menu").waitFor();
    },
  },
  {
    name: "download-policy-sample",
    signedIn: true,
    reach: async (page) => {
      await openPolicyEditor(page);
      await page.getByTestId("sample").click();
      await page.getByTestId("sample-day").click();
    },
  },
  {
    name: "download-policy-error",
    signedIn: true,
    reach: async (page) => {
      await openPolicyEditor(page);
      await stub(page).run((s) =>
        s.answer("preview_download_policy", { error: "Syntax error: expecting ')' to close the parameters list (line 1, position 9)" }),
      );
      await page.getByRole("textbox", { name: "Download configuration" }).fill("fn pad2(n {");
      await page.locator("[data-testid=policy-preview][data-kind=error]").scrollIntoViewIfNeeded();
    },
  },
  {
    name: "download-policy-not-saved",
    signedIn: true,
    reach: async (page) => {
      await openPolicyEditor(page);
      await stub(page).run((s) => s.answer("preview_download_policy", { value: null }));
      await page.getByRole("textbox", { name: "Download configuration" }).fill("fn get_download_location() { () }");
      await page.locator("[data-testid=policy-preview][data-kind=notSaved]").scrollIntoViewIfNeeded();
    },
  },
  { name: "import-folder", signedIn: true, reach: async (page) => void (await openImportSummary(page)) },
  {
    name: "import-folder-empty",
    signedIn: true,
    reach: async (page) => void (await openImportSummary(page, { worksites: [], unmatched: 23 })),
  },
  { name: "import-folder-progress", signedIn: true, reach: startImport },
  {
    name: "import-folder-done-with-failures",
    signedIn: true,
    reach: async (page) => {
      await startImport(page);
      await stub(page).run((s) =>
        s.settle("import_existing_folder", {
          value: { albumsCreated: 3, filesQueued: 1591, datesWritten: 212, failed: ["/home/ada/Worksites/a.jpg", "/home/ada/Worksites/b.jpg"], unmatched: 7 },
        }),
      );
      await page.locator("[data-sonner-toast][data-type=error]").waitFor();
    },
  },
);

describe("screenshots", () => {
  for (const theme of ["light", "dark"] as const) {
    for (const width of [1280, 700]) {
      it.each(shots)(`$name ${theme} ${width}`, async (shot) => {
        const answers = shot.signedIn
          ? { ...signedIn, set_album_archived: { defer: true as const } }
          : signedOut;
        const opened = await openPage(browser, { script: { answers }, viewport: { width, height: 720 } });
        try {
          await opened.page.addInitScript((choice) => localStorage.setItem("vantro-theme", choice), theme);
          const page = await load(opened);
          await shot.reach?.(page);
          await page.waitForTimeout(250);
          await page.screenshot({ path: path.join(outDir, `${shot.name}-${theme}-${width}.png`) });
        } finally {
          await opened.close();
        }
      });
    }
  }
});
