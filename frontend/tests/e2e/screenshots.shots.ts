// Screenshots of the shell's screens, light and dark, wide and narrow, into
// VANTRO_SCREENSHOT_DIR (make screenshots; never part of make test).
import { mkdirSync } from "node:fs";
import path from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, it } from "vitest";
import { album, launchBrowser, load, openAlbumSettings, openPage, signedOut, stub } from "./harness";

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
};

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
        ],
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
