// Sharing an album from its view, and its member list in the album settings:
// the link at every opening, e-mail invitations only where the album is not
// encrypted, refused addresses kept, and who may remove whom.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { album, launchBrowser, load, openAlbumSettings, openPage, signedOut, stub, type PageOptions } from "./harness";
import type { StubAnswers } from "../stub/bridge-stub";

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser.close();
});

const link = "vantro.test/i#Q2hhbmdlIG1lIHBsZWFzZQ==";
const signedIn = { ...signedOut, get_auth_state: { value: "registered" } } satisfies StubAnswers;

async function withPage(options: PageOptions, body: (page: Page, dialogs: string[]) => Promise<void>) {
  const opened = await openPage(browser, options);
  try {
    await body(await load(opened), opened.dialogs);
  } finally {
    await opened.close();
  }
}

async function openAlbum(page: Page, id: number, caption: string) {
  await page.locator(`[data-testid=sidebar] [data-album-id='${id}']`).click();
  await page.locator("[data-screen=album-detail]").getByRole("heading", { name: caption }).waitFor();
}

async function openShareDialog(page: Page) {
  await page.getByTestId("album-toolbar").getByRole("button", { name: "More actions" }).click();
  await page.getByRole("menuitem", { name: "Share" }).click();
  return page.getByTestId("share-dialog");
}

describe("sharing dialog", () => {
  it("invites by e-mail for an unencrypted album and keeps the refused address", async () => {
    const answers = {
      ...signedIn,
      list_albums: { value: [{ ...album(1, "Summer"), isEncrypted: false }] },
      share: { value: { link, isEncrypted: false } },
      invite_by_email: [{ value: [{ email: "bob@x.org", reason: "no-shared-album" }] }, { value: [] }],
    } satisfies StubAnswers;
    await withPage({ script: { answers } }, async (page) => {
      await openAlbum(page, 1, "Summer");
      const dialog = await openShareDialog(page);
      const shown = dialog.getByTestId("share-link");
      await expect.poll(() => shown.inputValue()).toBe(link);
      expect((await stub(page).calls("share")).map((c) => c.args)).toEqual([{ albumId: 1 }]);

      await dialog.getByRole("button", { name: "Show QR code" }).click();
      await dialog.getByTestId("share-qr").waitFor();
      expect(await dialog.getByRole("button", { name: "Hide QR code" }).getAttribute("aria-pressed")).toBe("true");

      const field = dialog.getByLabel("Invite by email");
      await field.fill("ann@x.org, bob@x.org\nANN@X.ORG");
      await dialog.getByRole("button", { name: "Send invitations" }).click();
      await expect.poll(() => field.inputValue()).toBe("bob@x.org");
      expect((await stub(page).calls("invite_by_email")).map((c) => c.args)).toEqual([
        { albumId: 1, emails: ["ANN@X.ORG", "bob@x.org"] },
      ]);
      expect(await dialog.getByTestId("invite-failures").textContent()).toBe(
        "bob@x.org: you don't share an album yet, send them the link instead",
      );
      expect(await field.getAttribute("aria-invalid")).toBe("true");

      // Everything sent: the dialog closes; the next opening asks for a new link.
      await dialog.getByRole("button", { name: "Send invitations" }).click();
      await expect.poll(() => page.getByTestId("share-dialog").count()).toBe(0);
      const again = await openShareDialog(page);
      await expect.poll(() => again.getByTestId("share-link").inputValue()).toBe(link);
      expect(await again.getByLabel("Invite by email").inputValue()).toBe("");
      expect(await again.getByTestId("share-qr").count()).toBe(0);
      expect((await stub(page).calls("share")).length).toBe(2);
    });
  });

  it("offers only the link and its QR code for an encrypted album, after a failed first try", async () => {
    const answers = {
      ...signedIn,
      list_albums: { value: [album(1, "Summer")] },
      share: [{ error: "Connection failure" }, { value: { link, isEncrypted: true } }],
    } satisfies StubAnswers;
    await withPage({ script: { answers } }, async (page, dialogs) => {
      await openAlbum(page, 1, "Summer");
      const dialog = await openShareDialog(page);
      await expect.poll(() => dialogs.length).toBe(1);
      expect(dialogs[0]).toBe("Failed to generate invitation link\nError : Connection failure.\nPlease try again.");
      // The spinner stays until the dialog is closed.
      expect(await dialog.getByRole("status").textContent()).toBe("Creating the invitation link...");
      await page.keyboard.press("Escape");
      await expect.poll(() => page.getByTestId("share-dialog").count()).toBe(0);

      const again = await openShareDialog(page);
      await expect.poll(() => again.getByTestId("share-link").inputValue()).toBe(link);
      await again.getByRole("button", { name: "Show QR code" }).click();
      await again.getByTestId("share-qr").waitFor();
      expect(await again.getByLabel("Invite by email").count()).toBe(0);
      expect(await again.getByRole("button", { name: "Send invitations" }).count()).toBe(0);
      expect(dialogs.length).toBe(1);
    });
  });
});

describe("members", () => {
  const minutesAgo = (minutes: number) => new Date(Date.now() - minutes * 60_000).toISOString();
  const members = [
    { userId: 42, nickname: "Ada", lastSeen: minutesAgo(1), isMe: true },
    { userId: 7, nickname: "Bob", lastSeen: minutesAgo(25 * 60), isMe: false },
    { userId: 9, nickname: null, lastSeen: null, isMe: false },
  ];

  it("lets the user remove others only where allowed, and rename themself", async () => {
    const answers = {
      ...signedIn,
      list_albums: {
        value: [
          { ...album(1, "Work"), organisationId: 3, organisationName: "Acme" },
          { ...album(2, "Family"), organisationId: null },
        ],
      },
      list_organisations: { value: [{ id: 5, name: "Other", role: "admin", members: null }] },
      list_members: { value: members },
      remove_member: { value: null },
      save_album_settings: { value: null },
    } satisfies StubAnswers;
    await withPage({ script: { answers } }, async (page) => {
      const section = page.getByTestId("album-members");
      const line = (userId: number) => section.locator(`[data-member-id='${userId}']`);

      // An album of an organisation the user does not administer.
      await openAlbum(page, 1, "Work");
      await openAlbumSettings(page);
      await line(7).waitFor();
      expect(await line(7).textContent()).toBe("BBobSeen 1 day ago");
      expect(await line(42).textContent()).toBe("AAdaYou");
      expect(await section.getByRole("button", { name: "Remove member" }).count()).toBe(0);

      // An album of no organisation: every other member, never the user.
      await openAlbum(page, 2, "Family");
      await openAlbumSettings(page);
      await line(7).getByRole("button", { name: "Remove member" }).waitFor();
      expect(await line(9).getByRole("button", { name: "Remove member" }).count()).toBe(1);
      expect(await line(42).getByRole("button", { name: "Remove member" }).count()).toBe(0);

      await line(9).getByRole("button", { name: "Remove member" }).click();
      const confirm = page.getByTestId("remove-member-dialog");
      expect(await confirm.getByRole("heading").textContent()).toBe("Remove User 9 from Family?");
      await confirm.getByRole("button", { name: "Remove" }).click();
      await expect.poll(() => confirm.count()).toBe(0);
      expect((await stub(page).calls("remove_member")).map((c) => c.args)).toEqual([{ albumId: 2, userId: 9 }]);
      await expect.poll(async () => (await stub(page).calls("list_members")).length).toBe(3);

      await line(42).getByRole("button", { name: "Edit your name" }).click();
      const name = page.getByRole("textbox", { name: "Your name", exact: true });
      expect(await name.inputValue()).toBe("Ada");
      await name.fill("   ");
      expect(await page.getByRole("button", { name: "Save" }).isDisabled()).toBe(true);
      await name.fill("Ada L.");
      await name.press("Enter");
      await expect.poll(async () => (await stub(page).calls("save_album_settings")).map((c) => c.args)).toEqual([
        { album: 2, settings: { title: null, cover: null, nickname: "Ada L." } },
      ]);
      await page.getByText("Your name was saved").waitFor();
      await expect.poll(async () => (await stub(page).calls("list_members")).length).toBe(4);
    });
  });
});
