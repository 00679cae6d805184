import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { installBridgeDouble, type BridgeDouble } from "@/components/testing/bridge-double";
import { english as t, WithCatalogue } from "@/components/testing/catalogue";
import type { LoginRecord } from "@/bridge/forms";
import { SignInScreen } from "./index";

let bridge: BridgeDouble;
let consoleError: MockInstance<typeof console.error>;

beforeEach(() => {
  bridge = installBridgeDouble();
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  consoleError.mockRestore();
});

const handle = { deviceId: "dev-1", preAuthSessionId: "pre-1" };
const login = { user_id: 42, master_group_id: 900, encrypted_master_secret: "c2VjcmV0" };

function show() {
  render(
    <StrictMode>
      <WithCatalogue>
        <SignInScreen />
      </WithCatalogue>
    </StrictMode>,
  );
}

const settle = () => act(async () => {});
const qrStarted = (qr: string) => act(() => bridge.emit("login_flow_update", { kind: "qr_started", qr_content: qr }));
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const click = (name: string) => act(async () => fireEvent.click(button(name)));
const heading = () => screen.getByRole("heading").textContent;
const qrCode = () => document.querySelector("[data-testid=signin-qr]");
const errorLine = () => screen.queryByRole("alert")?.textContent ?? null;

async function typeAddress(text: string) {
  await act(async () => fireEvent.change(screen.getByPlaceholderText(t.login.emailPlaceholder), { target: { value: text } }));
}

async function typeCode(code: string) {
  await act(async () => fireEvent.change(screen.getByLabelText(t.login.checkEmail), { target: { value: code } }));
}

// From the QR code to the code step of a flow.
async function reachCode(flow: "login" | "create_account" = "login", email = "ann@example.org") {
  bridge.reply("cancel_qr_login", null);
  bridge.reply("request_signin_code", handle);
  show();
  qrStarted("https://vantro.example/link?id=1#key");
  await click(flow === "login" ? t.login.logInWithEmail : t.login.createAccount);
  await typeAddress(email);
  await click(t.common.ok);
}

describe("sign-in: the QR code", () => {
  it("starts one QR flow, welcomes, then shows the code it is sent", async () => {
    show();
    await settle();
    expect(bridge.callsOf("start_qr_login")).toEqual([{}]);
    expect(heading()).toBe(t.login.title);
    expect(screen.getByText(t.login.welcome)).toBeTruthy();
    expect(screen.getByAltText("Vantro")).toBeTruthy();
    expect(screen.queryAllByRole("button")).toEqual([]);

    qrStarted("https://vantro.example/link?id=1#key");
    expect(screen.getByText(t.login.scanQrCode)).toBeTruthy();
    expect(button(t.login.createAccount)).toBeTruthy();
    expect(button(t.login.logInWithEmail)).toBeTruthy();
  });

  it("draws the code in the text colour, on no background, without quiet zone, at least 16rem", async () => {
    show();
    qrStarted("https://vantro.example/link?id=1#key");
    const svg = qrCode() as SVGSVGElement;
    const [background, modules] = svg.querySelectorAll("path");
    expect(background?.getAttribute("fill")).toBe("transparent");
    expect(modules?.getAttribute("fill")).toBe("currentColor");
    const size = Number(svg.getAttribute("viewBox")?.split(" ")[2]);
    // A QR symbol is 17 + 4 × version modules wide; any margin would add to it.
    expect((size - 17) % 4).toBe(0);
    expect(svg.getAttribute("viewBox")).toBe(`0 0 ${size} ${size}`);
    expect(svg.getAttribute("class")).toContain("size-64");
  });

  it("keeps the code shown when a later one arrives", async () => {
    show();
    qrStarted("first");
    const first = qrCode()?.innerHTML;
    qrStarted("second, much longer text so that the symbol differs from the first");
    expect(qrCode()?.innerHTML).toBe(first);
  });

  it("shows the error and a blurred placeholder code when the flow cannot start, and tries again", async () => {
    bridge.fail("start_qr_login", "Connection failure");
    show();
    await settle();
    expect(consoleError).toHaveBeenCalledWith("Unable to start a qr login flow", "Connection failure");
    expect(errorLine()).toBe("Connection failure");
    expect(qrCode()?.parentElement?.className).toContain("opacity-40");

    bridge.answer("start_qr_login", () => new Promise(() => {}));
    await click(t.login.newQrCode);
    expect(bridge.callsOf("start_qr_login")).toHaveLength(2);
    qrStarted("fresh");
    expect(screen.getByText(t.login.scanQrCode)).toBeTruthy();
  });

  it("moves from the code to the error when the flow fails, keeping the last code blurred", async () => {
    const flow = bridge.defer("start_qr_login");
    show();
    qrStarted("last code");
    const shown = qrCode()?.innerHTML;
    await act(async () => flow.reject("Link channel expired"));
    expect(errorLine()).toBe("Link channel expired");
    expect(qrCode()?.innerHTML).toBe(shown);
  });

  it("does not start a second flow while one runs", async () => {
    show();
    qrStarted("code");
    await settle();
    expect(bridge.callsOf("start_qr_login")).toHaveLength(1);
  });
});

describe("sign-in: e-mail", () => {
  it.each([
    { button: t.login.createAccount, flow: "create_account", title: t.login.createAccount, text: t.login.createAccountDescription },
    { button: t.login.logInWithEmail, flow: "login", title: t.login.logInWithEmail, text: t.login.logInWithEmailDescription },
  ])("$flow cancels the QR flow and asks for the address", async ({ button: name, title, text }) => {
    bridge.reply("cancel_qr_login", null);
    show();
    qrStarted("code");
    await click(name);
    expect(bridge.callsOf("cancel_qr_login")).toEqual([{}]);
    expect(heading()).toBe(title);
    expect(screen.getByText(text)).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByPlaceholderText(t.login.emailPlaceholder));
  });

  it("shows the error when the QR flow cannot be cancelled", async () => {
    bridge.fail("cancel_qr_login", "state missing");
    show();
    qrStarted("code");
    await click(t.login.logInWithEmail);
    expect(consoleError).toHaveBeenCalledWith("Unable to cancel qr login flow", "state missing");
    expect(errorLine()).toBe("state missing");
  });

  it("sends the trimmed address, and only an accepted one", async () => {
    bridge.reply("cancel_qr_login", null);
    bridge.reply("request_signin_code", handle);
    show();
    qrStarted("code");
    await click(t.login.logInWithEmail);
    await typeAddress("  ann@example");
    expect(button(t.common.ok).disabled).toBe(true);
    await typeAddress("  ann@example.org  ");
    expect(button(t.common.ok).disabled).toBe(false);
    await click(t.common.ok);
    expect(bridge.callsOf("request_signin_code")).toEqual([{ email: "ann@example.org" }]);
    expect(heading()).toBe(t.login.checkEmail);
    expect(screen.getByText(t.login.enterCode("ann@example.org"))).toBeTruthy();
  });

  it("keeps OK disabled while the code is being requested", async () => {
    bridge.reply("cancel_qr_login", null);
    const request = bridge.defer("request_signin_code");
    show();
    qrStarted("code");
    await click(t.login.logInWithEmail);
    await typeAddress("ann@example.org");
    await click(t.common.ok);
    expect(button(t.common.ok).disabled).toBe(true);
    await click(t.common.ok);
    expect(bridge.callsOf("request_signin_code")).toHaveLength(1);
    await act(async () => request.resolve(handle));
    expect(heading()).toBe(t.login.checkEmail);
  });

  it("says when no code could be sent and lets the user try again", async () => {
    bridge.reply("cancel_qr_login", null);
    bridge.fail("request_signin_code", "Server error");
    show();
    qrStarted("code");
    await click(t.login.logInWithEmail);
    await typeAddress("ann@example.org");
    await click(t.common.ok);
    expect(consoleError).toHaveBeenCalledWith("request code failed", "Server error");
    expect(errorLine()).toBe(t.login.sendCodeFailed);
    expect(button(t.common.ok).disabled).toBe(false);
  });

  it("keeps a late QR code off the e-mail steps and shows the newest after going back", async () => {
    bridge.reply("cancel_qr_login", null);
    show();
    qrStarted("first");
    await click(t.login.logInWithEmail);
    qrStarted("late");
    expect(heading()).toBe(t.login.logInWithEmail);

    await click(t.common.back);
    expect(bridge.callsOf("start_qr_login")).toHaveLength(2);
    expect(screen.getByText(t.login.welcome)).toBeTruthy();
    qrStarted("newest");
    expect(screen.getByText(t.login.scanQrCode)).toBeTruthy();
  });
});

describe("sign-in: the code", () => {
  it("verifies as soon as six digits are pasted, then completes the sign-in with the token", async () => {
    bridge.reply("verify_signin_code", "jwt-1");
    const completion = bridge.defer("complete_auth");
    await reachCode("create_account");
    await typeCode("123456");
    expect(bridge.callsOf("verify_signin_code")).toEqual([{ ...handle, code: "123456" }]);
    expect(bridge.callsOf("complete_auth")).toEqual([{ jwt: "jwt-1", email: "ann@example.org", flow: "create_account" }]);
    // Signed in: the screen stays, busy, until the back end says so.
    await act(async () => completion.resolve({ kind: "registered" }));
    expect(heading()).toBe(t.login.checkEmail);
    expect(button(t.login.verify).disabled).toBe(true);
    expect(button(t.login.resendCode).disabled).toBe(true);
  });

  it("keeps Verify and the new-code link disabled while the code is checked", async () => {
    const check = bridge.defer("verify_signin_code");
    await reachCode();
    await typeCode("123456");
    expect(button(t.login.verify).disabled).toBe(true);
    expect(button(t.login.resendCode).disabled).toBe(true);
    await act(async () => check.reject("Incorrect code."));
    expect(button(t.login.verify).disabled).toBe(false);
    expect(button(t.login.resendCode).disabled).toBe(false);
  });

  it("takes digits only", async () => {
    await reachCode();
    await typeCode("12a4");
    await typeCode("12345");
    expect(button(t.login.verify).disabled).toBe(true);
    expect(bridge.callsOf("verify_signin_code")).toEqual([]);
    expect((screen.getByLabelText(t.login.checkEmail) as HTMLInputElement).value).toBe("12345");
  });

  it.each(["That code expired. Request a new one.", "Incorrect code."])(
    "shows the back end's refusal %j as it is",
    async (refusal) => {
      bridge.fail("verify_signin_code", refusal);
      await reachCode();
      await typeCode("123456");
      expect(errorLine()).toBe(refusal);
      expect(button(t.login.verify).disabled).toBe(false);
      expect(bridge.callsOf("complete_auth")).toEqual([]);
    },
  );

  it("shows why the sign-in could not be completed", async () => {
    bridge.reply("verify_signin_code", "jwt-1");
    bridge.fail("complete_auth", "Server error");
    await reachCode();
    await typeCode("123456");
    expect(consoleError).toHaveBeenCalledWith("complete_auth failed", "Server error");
    expect(errorLine()).toBe("Server error");
  });

  it("sends a new code and empties the boxes; says when it could not", async () => {
    bridge.reply("resend_signin_code", null);
    await reachCode();
    await typeCode("123");
    await click(t.login.resendCode);
    expect(bridge.callsOf("resend_signin_code")).toEqual([handle]);
    expect((screen.getByLabelText(t.login.checkEmail) as HTMLInputElement).value).toBe("");

    bridge.fail("resend_signin_code", "Resend refused: RESTART_FLOW_ERROR");
    await click(t.login.resendCode);
    expect(consoleError).toHaveBeenCalledWith("resend code failed", "Resend refused: RESTART_FLOW_ERROR");
    expect(errorLine()).toBe(t.login.resendCodeFailed);
    expect(button(t.login.resendCode).disabled).toBe(false);
  });
});

describe("sign-in: the address has an account, or has none", () => {
  it.each([
    { flow: "create_account", answer: "login_instead", texts: t.login.loginInstead, retry: "login" },
    { flow: "login", answer: "create_instead", texts: t.login.createInstead, retry: "create_account" },
  ] as const)("$answer offers the other flow with the same token", async ({ flow, answer, texts, retry }) => {
    bridge.reply("verify_signin_code", "jwt-1");
    bridge.reply("complete_auth", { kind: answer });
    await reachCode(flow);
    await typeCode("123456");
    expect(heading()).toBe(texts.title);
    expect(screen.getByText(texts.description("ann@example.org"))).toBeTruthy();

    const retried = bridge.defer("complete_auth");
    await click(texts.confirm);
    expect(button(texts.confirm).disabled).toBe(true);
    expect(button(t.common.cancel).disabled).toBe(true);
    expect(bridge.callsOf("complete_auth").at(-1)).toEqual({ jwt: "jwt-1", email: "ann@example.org", flow: retry });
    expect(bridge.callsOf("request_signin_code")).toHaveLength(1);
    await act(async () => retried.reject("Server error"));
    expect(errorLine()).toBe("Server error");
    expect(button(texts.confirm).disabled).toBe(false);
  });

  it("cancel goes back to the start with a new QR flow", async () => {
    bridge.reply("verify_signin_code", "jwt-1");
    bridge.reply("complete_auth", { kind: "login_instead" });
    await reachCode("create_account");
    await typeCode("123456");
    await click(t.common.cancel);
    expect(screen.getByText(t.login.welcome)).toBeTruthy();
    expect(bridge.callsOf("start_qr_login")).toHaveLength(2);
  });
});

describe("sign-in: the password", () => {
  async function reachPassword(record: LoginRecord = login) {
    bridge.reply("verify_signin_code", "jwt-1");
    bridge.reply("complete_auth", { kind: "password_required", login: record });
    await reachCode();
    await typeCode("123456");
  }

  const typePassword = (text: string) =>
    act(async () => fireEvent.change(screen.getByPlaceholderText(t.login.passwordPlaceholder), { target: { value: text } }));

  it("unlocks with the login record and the address", async () => {
    bridge.reply("unlock_password_login", null);
    await reachPassword();
    expect(heading()).toBe(t.login.passwordRequired);
    expect(button(t.common.ok).disabled).toBe(true);
    await typePassword("hunter2 ");
    await click(t.common.ok);
    expect(bridge.callsOf("unlock_password_login")).toEqual([
      { masterWebId: 900, userId: 42, encryptedMasterSecret: "c2VjcmV0", password: "hunter2 ", email: "ann@example.org" },
    ]);
    expect(button(t.common.ok).disabled).toBe(true);
  });

  it("says a wrong password is wrong and keeps it typed", async () => {
    bridge.fail("unlock_password_login", "Incorrect password");
    await reachPassword();
    await typePassword("wrong");
    await click(t.common.ok);
    expect(consoleError).toHaveBeenCalledWith("password unlock failed", "Incorrect password");
    expect(errorLine()).toBe(t.login.incorrectPassword);
    expect((screen.getByPlaceholderText(t.login.passwordPlaceholder) as HTMLInputElement).value).toBe("wrong");
  });

  it("sends nothing while the account has no protected secret", async () => {
    await reachPassword({ ...login, encrypted_master_secret: null });
    await typePassword("pw");
    await act(async () => fireEvent.submit(screen.getByPlaceholderText(t.login.passwordPlaceholder).closest("form")!));
    expect(bridge.callsOf("unlock_password_login")).toEqual([]);
  });
});
