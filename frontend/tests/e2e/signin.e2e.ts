// The sign-in screen in a browser: the QR code and its failures, the e-mail
// code with a pasted code, both account conflicts and the password unlock,
// with the buttons held while the back end works.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { StubAnswers } from "../stub/bridge-stub";
import { album, launchBrowser, load, openPage, settled, signedOut, stub, type OpenedPage, type PageOptions } from "./harness";

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser.close();
});

const handle = { deviceId: "device-1", preAuthSessionId: "session-1" };
const loginRecord = { user_id: 5, master_group_id: 77, encrypted_master_secret: "c2VjcmV0" };

const base = {
  ...signedOut,
  cancel_qr_login: { value: null },
  request_signin_code: { value: handle },
  verify_signin_code: { value: "jwt-1" },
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

const screen = (page: Page) => page.locator("[data-screen=sign-in]");
const heading = (page: Page) => screen(page).locator("h1").textContent();
const button = (page: Page, name: string) => screen(page).getByRole("button", { name, exact: true });
const qrStarted = (page: Page, qr: string) =>
  stub(page).run((s, content) => s.emit("login_flow_update", { kind: "qr_started", qr_content: content }), qr);

// The back end signs the user in: the shell leaves the sign-in screen.
async function signedInByBackEnd(page: Page) {
  await stub(page).run((s) => {
    s.answer("get_auth_state", { value: "registered" });
    s.emit("auth_state_changed", null);
  });
  await page.locator("[data-screen=home]").waitFor();
}

// From the QR code to the code step of the given flow, for `address`.
async function toCodeStep(page: Page, choice: "Log in with email" | "Create account", address: string) {
  await qrStarted(page, "vantro-qr:1");
  await button(page, choice).click();
  await screen(page).getByPlaceholder("name@example.com").fill(address);
  await button(page, "OK").click();
  await screen(page).getByRole("heading", { name: "Check your email" }).waitFor();
}

// The whole code in one input event, as a paste inserts it (the test origin
// is not secure enough for the clipboard itself).
async function pasteCode(page: Page, code: string) {
  await screen(page).locator("input[data-input-otp]").focus();
  await page.keyboard.insertText(code);
}

describe("the QR code", () => {
  it("welcomes until the code arrives; e-mail cancels the QR flow, and a late code leaves the e-mail step alone", async () => {
    await withPage({ script: { answers: base } }, async (opened) => {
      const page = await load(opened);
      await screen(page).getByText("Welcome to Vantro! Login instructions will show shortly.").waitFor();
      expect(await screen(page).getByTestId("signin-qr").count()).toBe(0);
      expect((await stub(page).calls("start_qr_login")).map((c) => c.args)).toEqual([{}]);

      await qrStarted(page, "vantro-qr:first");
      await screen(page).getByTestId("signin-qr").waitFor();
      expect(await screen(page).getByText("Scan this QR code with the app on your phone to log in.").count()).toBe(1);
      const shown = await screen(page).getByTestId("signin-qr").innerHTML();
      // A second code while one shows does not redraw it.
      await qrStarted(page, "vantro-qr:second");
      expect(await screen(page).getByTestId("signin-qr").innerHTML()).toBe(shown);

      await button(page, "Log in with email").click();
      await screen(page).getByPlaceholder("name@example.com").waitFor();
      expect(await stub(page).calls("cancel_qr_login")).toHaveLength(1);
      await qrStarted(page, "vantro-qr:late");
      expect(await heading(page)).toBe("Log in with email");
      expect(await screen(page).getByTestId("signin-qr").count()).toBe(0);

      // Back starts a new QR flow from the welcome.
      await button(page, "Back").click();
      await screen(page).getByText("Welcome to Vantro! Login instructions will show shortly.").waitFor();
      expect(await stub(page).calls("start_qr_login")).toHaveLength(2);
    });
  });

  it("a failed start shows the reason over a blurred code; a new code starts again", async () => {
    const answers = { ...base, start_qr_login: [{ error: "relay unreachable" }, { defer: true as const }] } satisfies StubAnswers;
    await withPage({ script: { answers }, expectedConsoleErrors: ["Unable to start a qr login flow"] }, async (opened) => {
      const page = await load(opened);
      await screen(page).getByRole("alert").waitFor();
      expect(await screen(page).getByRole("alert").textContent()).toBe("relay unreachable");
      expect(await screen(page).getByTestId("signin-qr").count()).toBe(1);
      expect(await button(page, "Log in with email").count()).toBe(0);

      await button(page, "New QR code").click();
      await screen(page).getByText("Welcome to Vantro! Login instructions will show shortly.").waitFor();
      expect(await stub(page).calls("start_qr_login")).toHaveLength(2);
      await qrStarted(page, "vantro-qr:again");
      await button(page, "Log in with email").waitFor();
      expect(await screen(page).getByRole("alert").count()).toBe(0);
    });
  });

  it("a code arriving after a failed start replaces the error", async () => {
    const answers = { ...base, start_qr_login: { error: "timed out" } } satisfies StubAnswers;
    await withPage({ script: { answers }, expectedConsoleErrors: ["Unable to start a qr login flow"] }, async (opened) => {
      const page = await load(opened);
      await screen(page).getByRole("alert").waitFor();
      await qrStarted(page, "vantro-qr:late");
      await button(page, "Create account").waitFor();
      expect(await screen(page).getByRole("alert").count()).toBe(0);
    });
  });
});

describe("the e-mail code", () => {
  it("sends only an accepted address, holds OK while sending, and a pasted code signs in", async () => {
    const answers = { ...base, request_signin_code: { defer: true as const }, complete_auth: { value: { kind: "registered" } } } satisfies StubAnswers;
    await withPage({ script: { answers } }, async (opened) => {
      const page = await load(opened);
      await qrStarted(page, "vantro-qr:1");
      await button(page, "Log in with email").click();
      const field = screen(page).getByPlaceholder("name@example.com");
      await field.fill("ada@");
      expect(await button(page, "OK").isDisabled()).toBe(true);
      await field.fill("  ada@example.com ");
      await button(page, "OK").click();
      await page.waitForFunction(() => window.__VANTRO_STUB__.pendingCount("request_signin_code") === 1);
      expect(await button(page, "OK").isDisabled()).toBe(true);
      expect((await stub(page).calls("request_signin_code")).map((c) => c.args)).toEqual([{ email: "ada@example.com" }]);
      await stub(page).run((s, h) => s.settle("request_signin_code", { value: h }), handle);

      await screen(page).getByText("Enter the 6-digit code we sent to ada@example.com.").waitFor();
      await pasteCode(page, "482913");
      await expect.poll(async () => (await stub(page).calls("complete_auth")).map((c) => c.args)).toEqual([
        { jwt: "jwt-1", email: "ada@example.com", flow: "login" },
      ]);
      expect((await stub(page).calls("verify_signin_code")).map((c) => c.args)).toEqual([
        { ...handle, code: "482913" },
      ]);
      // Signed in: everything stays held until the back end says so.
      expect(await button(page, "Verify").isDisabled()).toBe(true);
      expect(await button(page, "Send a new code").isDisabled()).toBe(true);
      await signedInByBackEnd(page);
    });
  });

  it("a refused code shows the back end's words and can be entered again", async () => {
    const answers = {
      ...base,
      verify_signin_code: [{ error: "That code expired. Request a new one." }, { value: "jwt-2" }],
      complete_auth: { value: { kind: "registered" } },
    } satisfies StubAnswers;
    await withPage({ script: { answers } }, async (opened) => {
      const page = await load(opened);
      await toCodeStep(page, "Create account", "bo@example.com");
      await pasteCode(page, "111111");
      await screen(page).getByRole("alert").waitFor();
      expect(await screen(page).getByRole("alert").textContent()).toBe("That code expired. Request a new one.");
      expect(await stub(page).calls("complete_auth")).toEqual([]);
      const input = screen(page).locator("input[data-input-otp]");
      expect(await input.isDisabled()).toBe(false);
      expect(await button(page, "Verify").isDisabled()).toBe(false);
      await input.fill("");
      await pasteCode(page, "222222");
      await expect.poll(async () => (await stub(page).calls("complete_auth")).map((c) => c.args)).toEqual([
        { jwt: "jwt-2", email: "bo@example.com", flow: "create_account" },
      ]);
    });
  });

  it("letters are not taken as a code", async () => {
    await withPage({ script: { answers: base } }, async (opened) => {
      const page = await load(opened);
      await toCodeStep(page, "Log in with email", "ada@example.com");
      await pasteCode(page, "12ab56");
      await settled(page);
      expect(await screen(page).locator("input[data-input-otp]").inputValue()).toBe("");
      expect(await stub(page).calls("verify_signin_code")).toEqual([]);
      expect(await button(page, "Verify").isDisabled()).toBe(true);
    });
  });
});

describe("account conflicts", () => {
  it.each([
    ["Log in with email", "create_instead", "No account yet", "Create account instead", "create_account"],
    ["Create account", "login_instead", "Account already exists", "Log in instead", "login"],
  ] as const)("%s meeting %s retries with the other flow, held while it runs", async (choice, conflict, title, confirm, flow) => {
    const answers = { ...base, complete_auth: [{ value: { kind: conflict } }, { defer: true as const }] } satisfies StubAnswers;
    await withPage({ script: { answers } }, async (opened) => {
      const page = await load(opened);
      await toCodeStep(page, choice, "cy@example.com");
      await pasteCode(page, "123456");
      await screen(page).getByRole("heading", { name: title }).waitFor();
      expect(await screen(page).getByText("cy@example.com", { exact: false }).count()).toBe(1);

      await button(page, confirm).click();
      await page.waitForFunction(() => window.__VANTRO_STUB__.pendingCount("complete_auth") === 1);
      expect(await button(page, confirm).isDisabled()).toBe(true);
      expect(await button(page, "Cancel").isDisabled()).toBe(true);
      expect((await stub(page).calls("complete_auth")).map((c) => c.args)).toEqual([
        { jwt: "jwt-1", email: "cy@example.com", flow: choice === "Create account" ? "create_account" : "login" },
        { jwt: "jwt-1", email: "cy@example.com", flow },
      ]);
      await stub(page).run((s) => s.settle("complete_auth", { value: { kind: "registered" } }));
      await settled(page);
      expect(await button(page, confirm).isDisabled()).toBe(true);
      await signedInByBackEnd(page);
    });
  });

  it("cancelling a conflict goes back to a new QR code", async () => {
    const answers = { ...base, complete_auth: { value: { kind: "login_instead" } } } satisfies StubAnswers;
    await withPage({ script: { answers } }, async (opened) => {
      const page = await load(opened);
      await toCodeStep(page, "Create account", "cy@example.com");
      await pasteCode(page, "123456");
      await button(page, "Log in instead").waitFor();
      await button(page, "Cancel").click();
      await screen(page).getByText("Welcome to Vantro! Login instructions will show shortly.").waitFor();
      expect(await stub(page).calls("start_qr_login")).toHaveLength(2);
    });
  });
});

describe("the password", () => {
  it("a wrong password is kept in the field with the error; the unlock holds the buttons", async () => {
    const answers = {
      ...base,
      complete_auth: { value: { kind: "password_required", login: loginRecord } },
      unlock_password_login: [{ error: "wrong password" }, { defer: true as const }],
    } satisfies StubAnswers;
    await withPage({ script: { answers }, expectedConsoleErrors: ["password unlock failed"] }, async (opened) => {
      const page = await load(opened);
      await toCodeStep(page, "Log in with email", "di@example.com");
      await pasteCode(page, "654321");
      await screen(page).getByRole("heading", { name: "Password required" }).waitFor();
      const field = screen(page).getByPlaceholder("Password");
      expect(await button(page, "OK").isDisabled()).toBe(true);
      await field.fill("hunter2");
      await button(page, "OK").click();
      await screen(page).getByRole("alert").waitFor();
      expect(await screen(page).getByRole("alert").textContent()).toBe("Incorrect password");
      expect(await field.inputValue()).toBe("hunter2");
      expect((await stub(page).calls("unlock_password_login")).map((c) => c.args)).toEqual([
        { masterWebId: 77, userId: 5, encryptedMasterSecret: "c2VjcmV0", password: "hunter2", email: "di@example.com" },
      ]);

      await field.fill("hunter3");
      await field.press("Enter");
      await page.waitForFunction(() => window.__VANTRO_STUB__.pendingCount("unlock_password_login") === 1);
      expect(await screen(page).getByRole("alert").count()).toBe(0);
      expect(await button(page, "OK").isDisabled()).toBe(true);
      expect(await button(page, "Back").isDisabled()).toBe(true);
      await stub(page).run((s) => s.settle("unlock_password_login", { value: null }));
      await settled(page);
      expect(await button(page, "OK").isDisabled()).toBe(true);
      await signedInByBackEnd(page);
    });
  });
});
