import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridgeDouble, type BridgeDouble } from "@/components/testing/bridge-double";
import { ShareDialog } from "./share-dialog";
import { english as t, flush, renderWithShell, sharedAlbum } from "./testing";

const link = "vantro.test/i#AAAAAAAAAAAAAAAAAAAAAA==";
let bridge: BridgeDouble;
let alerts: string[];
let clipboard: string[];

beforeEach(() => {
  bridge = installBridgeDouble();
  alerts = [];
  vi.spyOn(window, "alert").mockImplementation((message?: unknown) => void alerts.push(String(message)));
  clipboard = [];
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: { writeText: (text: string) => Promise.resolve(void clipboard.push(text)) },
  });
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function renderDialog(open = true, onOpenChange: (open: boolean) => void = () => {}) {
  const album = sharedAlbum();
  const rendered = renderWithShell(<ShareDialog album={album} open={open} onOpenChange={onOpenChange} />);
  return {
    setOpen: async (next: boolean) => {
      rendered.rerender(<ShareDialog album={album} open={next} onOpenChange={onOpenChange} />);
      await act(flush);
    },
  };
}

const field = () => screen.getByLabelText<HTMLTextAreaElement>(t.shareAlbum.inviteByEmail);
const sendButton = () => screen.getByRole<HTMLButtonElement>("button", { name: t.shareAlbum.sendInvitations });
const type = (text: string) => fireEvent.change(field(), { target: { value: text } });

describe("the link", () => {
  it("asks for a new link at every opening and drops the answer of an earlier one", async () => {
    const first = bridge.defer("share");
    const second = bridge.defer("share");
    const dialog = renderDialog();
    await act(flush);
    expect(screen.getByRole("status").textContent).toBe(t.shareAlbum.sharing);

    await dialog.setOpen(false);
    await dialog.setOpen(true);
    expect(bridge.callsOf("share")).toEqual([{ albumId: 7 }, { albumId: 7 }]);

    await act(async () => {
      first.resolve({ link: "vantro.test/i#stale", isEncrypted: false });
      await flush();
    });
    expect(screen.queryByTestId("share-link")).toBeNull();
    expect(screen.getByRole("status")).toBeTruthy();

    await act(async () => {
      second.resolve({ link, isEncrypted: false });
      await flush();
    });
    expect(screen.getByTestId<HTMLInputElement>("share-link").value).toBe(link);
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("shows the failure in an alert and keeps the spinner", async () => {
    bridge.fail("share", "Connection failure");
    renderDialog();
    await act(flush);
    expect(alerts).toEqual([t.shareAlbum.linkFailed("Connection failure")]);
    expect(screen.getByRole("status").textContent).toBe(t.shareAlbum.sharing);
    expect(screen.queryByTestId("share-link")).toBeNull();
  });

  it("says nothing of a failure that arrives after the dialog was closed", async () => {
    const answer = bridge.defer("share");
    const dialog = renderDialog();
    await act(flush);
    await dialog.setOpen(false);
    await act(async () => {
      answer.reject("timeout");
      await flush();
    });
    expect(alerts).toEqual([]);
  });

  it("copies the link and shows the tick", async () => {
    bridge.reply("share", { link, isEncrypted: true });
    renderDialog();
    await act(flush);
    const copy = screen.getByRole("button", { name: t.shareAlbum.copy });
    expect(copy.dataset.copied).toBe("false");
    await act(async () => {
      fireEvent.click(copy);
      await flush();
    });
    expect(clipboard).toEqual([link]);
    expect(copy.dataset.copied).toBe("true");
  });

  it("toggles the QR code of the link", async () => {
    bridge.reply("share", { link, isEncrypted: true });
    renderDialog();
    await act(flush);
    expect(screen.queryByTestId("share-qr")).toBeNull();
    const toggle = screen.getByRole("button", { name: t.shareAlbum.showQrCode });
    expect(toggle.getAttribute("aria-pressed")).toBe("false");
    fireEvent.click(toggle);
    expect(screen.getByTestId("share-qr").tagName.toLowerCase()).toBe("svg");
    expect(toggle.getAttribute("aria-pressed")).toBe("true");
    expect(toggle.getAttribute("aria-label")).toBe(t.shareAlbum.hideQrCode);
    fireEvent.click(toggle);
    expect(screen.queryByTestId("share-qr")).toBeNull();
  });

  it.each([
    [true, false],
    [false, true],
  ])("an answer with isEncrypted %s offers e-mail invitations: %s", async (isEncrypted, offered) => {
    bridge.reply("share", { link, isEncrypted });
    renderDialog();
    await act(flush);
    expect(screen.getByTestId<HTMLInputElement>("share-link").value).toBe(link);
    expect(screen.queryByLabelText(t.shareAlbum.inviteByEmail) !== null).toBe(offered);
    expect(screen.queryByRole("button", { name: t.shareAlbum.sendInvitations }) !== null).toBe(offered);
  });
});

describe("e-mail invitations", () => {
  beforeEach(() => bridge.reply("share", { link, isEncrypted: false }));

  it("sends the distinct addresses and closes when none failed", async () => {
    bridge.reply("invite_by_email", []);
    const onOpenChange = vi.fn();
    renderDialog(true, onOpenChange);
    await act(flush);
    type("ann@x.org, bob@x.org;\nANN@X.ORG");
    await act(async () => {
      fireEvent.click(sendButton());
      await flush();
    });
    expect(bridge.callsOf("invite_by_email")).toEqual([{ albumId: 7, emails: ["ANN@X.ORG", "bob@x.org"] }]);
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });

  it.each(["", "  ", " ,; \n"])("cannot send %j", async (text) => {
    renderDialog();
    await act(flush);
    type(text);
    expect(sendButton().disabled).toBe(true);
  });

  it("keeps only the failed addresses, one per line, with their reasons", async () => {
    bridge.reply("invite_by_email", [
      { email: "bob@x.org", reason: "no-shared-album" },
      { email: "cy@x.org", reason: "failed" },
    ]);
    const onOpenChange = vi.fn();
    renderDialog(true, onOpenChange);
    await act(flush);
    type("ann@x.org bob@x.org cy@x.org");
    await act(async () => {
      fireEvent.click(sendButton());
      await flush();
    });
    expect(onOpenChange).not.toHaveBeenCalled();
    expect(field().value).toBe("bob@x.org\ncy@x.org");
    expect(field().getAttribute("aria-invalid")).toBe("true");
    const listed = [...screen.getByTestId("invite-failures").querySelectorAll("li")].map((item) => item.textContent);
    expect(listed).toEqual([t.shareAlbum.noSharedAlbum("bob@x.org"), t.shareAlbum.invitationFailed("cy@x.org")]);
  });

  it("shows a single failure as a line", async () => {
    bridge.reply("invite_by_email", [{ email: "bob@x.org", reason: "failed" }]);
    renderDialog();
    await act(flush);
    type("ann@x.org, bob@x.org");
    await act(async () => {
      fireEvent.click(sendButton());
      await flush();
    });
    const failures = screen.getByTestId("invite-failures");
    expect(failures.tagName).toBe("P");
    expect(failures.textContent).toBe(t.shareAlbum.invitationFailed("bob@x.org"));
    expect(field().value).toBe("bob@x.org");
  });

  it("holds the button while sending and leaves the field as typed when the command fails", async () => {
    const sending = bridge.defer("invite_by_email");
    vi.spyOn(console, "error").mockImplementation(() => {});
    renderDialog();
    await act(flush);
    type("ann@x.org bob@x.org");
    await act(async () => {
      fireEvent.click(sendButton());
      await flush();
    });
    expect(sendButton().disabled).toBe(true);
    await act(async () => {
      sending.reject("Connection failure");
      await flush();
    });
    expect(sendButton().disabled).toBe(false);
    expect(field().value).toBe("ann@x.org bob@x.org");
    expect(field().getAttribute("aria-invalid")).toBe("false");
    expect(screen.queryByTestId("invite-failures")).toBeNull();
  });

  it("starts afresh at the next opening", async () => {
    bridge.reply("invite_by_email", [{ email: "bob@x.org", reason: "failed" }]);
    const dialog = renderDialog();
    await act(flush);
    type("bob@x.org");
    await act(async () => {
      fireEvent.click(sendButton());
      await flush();
    });
    fireEvent.click(screen.getByRole("button", { name: t.shareAlbum.showQrCode }));
    await dialog.setOpen(false);
    await dialog.setOpen(true);
    expect(field().value).toBe("");
    expect(screen.queryByTestId("invite-failures")).toBeNull();
    expect(screen.queryByTestId("share-qr")).toBeNull();
  });
});
