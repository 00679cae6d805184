import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridgeDouble, type BridgeDouble } from "@/components/testing/bridge-double";
import type { Album } from "@/shell/types";
import { AlbumMembers } from "./members";
import type { AlbumMember, Organisation } from "@/bridge/forms";
import { english as t, flush, renderWithShell, sharedAlbum } from "./testing";

const toast = vi.hoisted(() => ({ promise: vi.fn() }));
vi.mock("sonner", () => ({ toast }));

let bridge: BridgeDouble;

const secondsAgo = (seconds: number) => new Date(Date.now() - seconds * 1000).toISOString();
const me: AlbumMember = { userId: 42, nickname: "Ada", lastSeen: secondsAgo(5), isMe: true };
const bob: AlbumMember = { userId: 7, nickname: "Bob", lastSeen: secondsAgo(61 * 60), isMe: false };
const stranger: AlbumMember = { userId: 9, nickname: null, lastSeen: null, isMe: false };

beforeEach(() => {
  bridge = installBridgeDouble();
  toast.promise.mockClear();
  bridge.reply("list_members", [me, bob, stranger]);
  bridge.reply("list_organisations", []);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function renderMembers(album: Album = sharedAlbum()) {
  renderWithShell(<AlbumMembers album={album} />);
  await act(flush);
}

const line = (userId: number) => document.querySelector<HTMLElement>(`[data-member-id="${userId}"]`)!;

describe("the list", () => {
  it("names each member, marks the user, and shows others' last sighting", async () => {
    await renderMembers();
    expect(bridge.callsOf("list_members")).toEqual([{ albumId: 7 }]);
    expect(line(42).textContent).toBe(`A${"Ada"}${t.albumMembers.you}`);
    expect(line(7).textContent).toBe(`BBob${t.albumMembers.seen("1 hour ago")}`);
    // No nickname: the user id stands in, and no time is known.
    expect(line(9).textContent).toBe(`?${t.albumMembers.unknownMember(9)}`);
  });

  it("shows a spinner until the first answer", async () => {
    bridge.defer("list_members");
    await renderMembers();
    expect(within(screen.getByTestId("album-members")).getByRole("status")).toBeTruthy();
  });

  it("logs a failed load and says so", async () => {
    bridge.fail("list_members", "Connection failure");
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    await renderMembers();
    expect(errors).toHaveBeenCalledWith("Unable to load members", "Connection failure");
    expect(screen.getByText(t.albumMembers.loadFailed)).toBeTruthy();
    expect(screen.queryByRole("status")).toBeNull();
  });

  it.each<[string, number | null, Pick<Organisation, "id" | "role">[], boolean]>([
    ["an album of no organisation: others can be removed", null, [], true],
    ["an album of an organisation the user administers: others can be removed", 3, [{ id: 3, role: "admin" }], true],
    ["an album of an organisation the user only belongs to: nobody can be removed", 3, [{ id: 3, role: "member" }], false],
    ["an album of another organisation than the one administered: nobody can be removed", 3, [{ id: 4, role: "admin" }], false],
  ])("%s", async (_case, organisationId, organisations, removable) => {
    bridge.reply(
      "list_organisations",
      organisations.map((o) => ({ ...o, name: "Org", members: null })),
    );
    await renderMembers(sharedAlbum({ organisationId, organisationName: organisationId === null ? null : "Org" }));
    const removeButtons = (userId: number) => within(line(userId)).queryAllByRole("button", { name: t.albumMembers.removeMember });
    expect(removeButtons(7).length).toBe(removable ? 1 : 0);
    expect(removeButtons(9).length).toBe(removable ? 1 : 0);
    // The user's own line never: it has the pencil instead.
    expect(removeButtons(42)).toEqual([]);
    expect(within(line(42)).getByRole("button", { name: t.albumMembers.editName })).toBeTruthy();
  });

  it("opens the sharing dialog for the album", async () => {
    await renderMembers();
    expect(bridge.callsOf("share")).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: t.albumMembers.inviteMembers }));
    await act(flush);
    expect(screen.getByTestId("share-dialog")).toBeTruthy();
    expect(bridge.callsOf("share")).toEqual([{ albumId: 7 }]);
  });
});

describe("renaming", () => {
  async function openRename() {
    await renderMembers();
    fireEvent.click(within(line(42)).getByRole("button", { name: t.albumMembers.editName }));
    return screen.getByLabelText<HTMLInputElement>(t.albumMembers.yourName);
  }

  it("starts from the name in this album and saves it exactly as typed, then reloads", async () => {
    bridge.reply("save_album_settings", null);
    const input = await openRename();
    expect(input.value).toBe("Ada");
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: "  Ada L. " } });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: t.common.save }));
      await flush();
    });
    expect(screen.queryByTestId("rename-dialog")).toBeNull();
    expect(bridge.callsOf("save_album_settings")).toEqual([
      { album: 7, settings: { title: null, cover: null, nickname: "  Ada L. " } },
    ]);
    expect(toast.promise).toHaveBeenCalledWith(expect.any(Promise), t.albumMembers.nicknameToast);
    expect(bridge.callsOf("list_members").length).toBe(2);
  });

  it("starts empty for a user without a name here", async () => {
    bridge.reply("list_members", [{ ...me, nickname: null }]);
    const input = await openRename();
    expect(input.value).toBe("");
  });

  it.each(["", "   ", "\t"])("cannot save %j, by button or Enter", async (text) => {
    const input = await openRename();
    fireEvent.change(input, { target: { value: text } });
    expect(screen.getByRole<HTMLButtonElement>("button", { name: t.common.save }).disabled).toBe(true);
    fireEvent.submit(input.form!);
    expect(bridge.callsOf("save_album_settings")).toEqual([]);
  });

  it("keeps the list when the save fails", async () => {
    bridge.fail("save_album_settings", "setting a nickname requires a signed-in user");
    const input = await openRename();
    fireEvent.submit(input.form!);
    await act(flush);
    expect(bridge.callsOf("save_album_settings").length).toBe(1);
    expect(bridge.callsOf("list_members").length).toBe(1);
  });
});

describe("removing", () => {
  async function openRemove() {
    await renderMembers();
    fireEvent.click(within(line(7)).getByRole("button", { name: t.albumMembers.removeMember }));
    return screen.getByTestId("remove-member-dialog");
  }

  it("asks about the member and the album, and removes on confirmation", async () => {
    bridge.reply("remove_member", null);
    const dialog = await openRemove();
    expect(within(dialog).getByRole("heading").textContent).toBe(t.albumMembers.removeDialogTitle("Bob", "Summer"));
    expect(within(dialog).queryByRole("button", { name: t.common.close })).toBeNull();
    await act(async () => {
      fireEvent.click(within(dialog).getByRole("button", { name: t.albumMembers.remove }));
      await flush();
    });
    expect(bridge.callsOf("remove_member")).toEqual([{ albumId: 7, userId: 7 }]);
    expect(toast.promise).toHaveBeenCalledWith(expect.any(Promise), t.albumMembers.removeToast);
    expect(screen.queryByTestId("remove-member-dialog")).toBeNull();
    expect(bridge.callsOf("list_members").length).toBe(2);
  });

  it("holds both buttons while removing and stays open after a failure", async () => {
    const removal = bridge.defer("remove_member");
    const dialog = await openRemove();
    const confirm = within(dialog).getByRole<HTMLButtonElement>("button", { name: t.albumMembers.remove });
    const cancel = within(dialog).getByRole<HTMLButtonElement>("button", { name: t.common.cancel });
    fireEvent.click(confirm);
    expect([confirm.disabled, cancel.disabled]).toEqual([true, true]);
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(screen.getByTestId("remove-member-dialog")).toBe(dialog);

    await act(async () => {
      removal.reject("Server error");
      await flush();
    });
    expect(screen.getByTestId("remove-member-dialog")).toBe(dialog);
    expect([confirm.disabled, cancel.disabled]).toEqual([false, false]);
    expect(bridge.callsOf("list_members").length).toBe(1);

    fireEvent.click(cancel);
    expect(screen.queryByTestId("remove-member-dialog")).toBeNull();
  });
});
