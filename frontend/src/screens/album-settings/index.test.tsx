import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { Organisation } from "@/bridge/forms";
import { installBridgeDouble, type BridgeDouble } from "@/components/testing/bridge-double";
import type { Album } from "@/shell/types";
import { album, english, flush, photo, renderInShell, silenceConsole, sizeTheDocument } from "../album-detail/screen-testing";
import { AlbumSettingsScreen } from "./index";

const toast = vi.hoisted(() => Object.assign(vi.fn(), { error: vi.fn(), promise: vi.fn() }));
vi.mock("sonner", () => ({ toast }));

const t = english;
let bridge: BridgeDouble;
const photos = [photo(1, 14), photo(2, 14), photo(3, 13)];

beforeAll(sizeTheDocument);

beforeEach(() => {
  bridge = installBridgeDouble();
  bridge.reply("get_album_content", photos);
  bridge.reply("list_organisations", []);
  bridge.reply("save_album_settings", null);
});

afterEach(() => {
  cleanup();
  vi.clearAllMocks();
});

// The settings screen of `shown`, with the album view as the place the back
// button leads to.
async function showSettings(shown: Album = album()) {
  const shell = renderInShell(
    (location) => (location.page === "album-settings" ? <AlbumSettingsScreen album={shown} /> : <p>album view</p>),
    { page: "album-settings", albumId: shown.id },
  );
  await act(flush);
  return shell;
}

function leave() {
  fireEvent.click(screen.getByRole("button", { name: t.albumSettings.backToAlbum }));
}

function nameField(): HTMLInputElement {
  return screen.getByLabelText(t.albumSettings.albumName);
}

function pickCover(id: number) {
  fireEvent.click(screen.getByRole("button", { name: t.albumSettings.editCoverAriaLabel }));
  const picker = screen.getByTestId("cover-picker");
  fireEvent.click(picker.querySelector(`[data-photo-id='${id}']`)!);
}

describe("saving on leaving", () => {
  it.each<[string, () => void, unknown]>([
    ["nothing edited", () => {}, null],
    [
      "a name typed and typed back",
      () => {
        fireEvent.change(nameField(), { target: { value: "Alps" } });
        fireEvent.change(nameField(), { target: { value: "Summer" } });
      },
      null,
    ],
    ["a new name", () => fireEvent.change(nameField(), { target: { value: "Alps" } }), { title: "Alps", cover: null }],
    ["an emptied name", () => fireEvent.change(nameField(), { target: { value: "" } }), { title: "", cover: null }],
    // The title goes with a new cover even when it did not change.
    ["only a new cover", () => pickCover(2), { title: "Summer", cover: 2 }],
    [
      "both",
      () => {
        pickCover(3);
        fireEvent.change(nameField(), { target: { value: "Alps " } });
      },
      { title: "Alps ", cover: 3 },
    ],
  ])("%s", async (_, edit, saved) => {
    const shell = await showSettings();
    edit();
    leave();
    expect(shell.location()).toEqual({ page: "album-detail", albumId: 4 });
    await act(flush);
    const calls = bridge.callsOf("save_album_settings");
    expect(calls).toEqual(saved === null ? [] : [{ album: 4, settings: saved }]);
    if (saved !== null) expect(toast.promise).toHaveBeenCalledWith(expect.any(Promise), t.albumSettings.saveToast);
  });
});

describe("cover and name", () => {
  it("marks the shown cover in the picker and shows a picked one at once", async () => {
    await showSettings(album({ cover: photos[1]!.path, coverThumbnail: photos[1]!.thumbnail }));
    const cover = screen.getByTestId("album-cover");
    expect(cover.querySelector("img")!.getAttribute("src")).toContain(encodeURIComponent(photos[1]!.thumbnail!));
    fireEvent.click(cover);
    const picker = screen.getByTestId("cover-picker");
    const marked = [...picker.querySelectorAll("[data-current=true]")].map((tile) => tile.getAttribute("data-photo-id"));
    expect(marked).toEqual(["2"]);
    expect(within(picker).getAllByTestId("current-cover-tick")).toHaveLength(1);
    fireEvent.click(picker.querySelector("[data-photo-id='3']")!);
    await waitFor(() => expect(screen.queryByTestId("cover-picker")).toBeNull());
    expect(screen.getByTestId("album-cover").querySelector("img")!.getAttribute("src")).toContain(
      encodeURIComponent(photos[2]!.thumbnail!),
    );
  });

  it("says so when the album has no photos", async () => {
    bridge.reply("get_album_content", []);
    await showSettings();
    expect(within(screen.getByTestId("album-cover")).getByText(t.albumSettings.noCover)).toBeTruthy();
    fireEvent.click(screen.getByTestId("album-cover"));
    expect(within(screen.getByTestId("cover-picker")).getByText(t.albumSettings.noPhotos)).toBeTruthy();
  });

  it.each([
    [["SetCover"], false, true],
    [["SetTitle"], true, false],
    [["SetCover", "SetTitle"], false, false],
  ])("with %o forbidden: cover a button %s, name editable %s", async (forbidden, coverButton, nameEditable) => {
    await showSettings(album({ forbiddenCommands: forbidden }));
    expect(screen.queryByRole("button", { name: t.albumSettings.editCoverAriaLabel }) !== null).toBe(coverButton);
    expect(screen.getByTestId("album-cover").tagName).toBe(coverButton ? "BUTTON" : "DIV");
    expect(nameField().value).toBe("Summer");
    expect(nameField().disabled).toBe(!nameEditable);
  });
});

describe("organisation field", () => {
  const admin: Organisation = { id: 5, name: "Acme", role: "admin", members: null };
  const member: Organisation = { id: 6, name: "Other", role: "member", members: null };
  it.each<[string, Partial<Album>, Organisation[], "absent" | "locked" | "list" | "disabled list"]>([
    ["no organisation, none administered", {}, [member], "absent"],
    ["in an organisation", { organisationId: 6, organisationName: "Other" }, [], "locked"],
    ["in an organisation the user administers", { organisationId: 5, organisationName: "Acme" }, [admin], "locked"],
    ["no organisation, one administered", {}, [admin, member], "list"],
    ["encrypted, one administered", { isEncrypted: true }, [admin], "disabled list"],
  ])("%s: %s", async (_, extra, organisations, expected) => {
    bridge.reply("list_organisations", organisations);
    await showSettings(album(extra));
    const field = screen.queryByTestId("album-organisation");
    if (expected === "absent") {
      expect(field).toBeNull();
      return;
    }
    expect(within(field!).getByText(t.albumSettings.organisation)).toBeTruthy();
    if (expected === "locked") {
      const input = within(field!).getByRole<HTMLInputElement>("textbox");
      expect([input.value, input.disabled]).toEqual([extra.organisationName, true]);
      expect(within(field!).queryByRole("combobox")).toBeNull();
    } else {
      const list = within(field!).getByRole<HTMLButtonElement>("combobox");
      expect(list.textContent).toContain(t.albumSettings.chooseOrganisation);
      expect(list.disabled).toBe(expected === "disabled list");
    }
  });
});

describe("event log", () => {
  const at = "2024-07-14T18:05:09+00:00";
  const open = () => fireEvent.click(screen.getByRole("button", { name: t.albumEvents.open }));
  const lines = () => [...screen.getByTestId("event-log").querySelectorAll("li")];

  it("loads at every opening, drops an earlier opening's answer and keeps the last list meanwhile", async () => {
    await showSettings();
    const first = bridge.defer("list_album_events");
    const second = bridge.defer("list_album_events");
    open();
    // Nothing to show before the first answer but the spinner.
    expect(screen.getByTestId("event-log-loading")).toBeTruthy();
    fireEvent.keyDown(screen.getByTestId("event-log"), { key: "Escape" });
    await waitFor(() => expect(screen.queryByTestId("event-log")).toBeNull());
    open();
    expect(bridge.callsOf("list_album_events")).toEqual([{ albumId: 4 }, { albumId: 4 }]);
    expect(screen.getByTestId("event-log").textContent).toContain(t.albumEvents.albumId(40));
    await act(async () => second.resolve([{ time: at, authorId: null, authorNickname: null, type: "join" }]));
    await act(async () => first.resolve([]));
    expect(lines().map((line) => line.getAttribute("data-event-type"))).toEqual(["join"]);

    // A third opening shows the list it had until its own answer comes.
    const third = bridge.defer("list_album_events");
    fireEvent.keyDown(screen.getByTestId("event-log"), { key: "Escape" });
    await waitFor(() => expect(screen.queryByTestId("event-log")).toBeNull());
    open();
    expect(lines()).toHaveLength(1);
    await act(async () => third.resolve([]));
    expect(screen.getByTestId("event-log").textContent).toContain(t.albumEvents.empty);
  });

  it("shows thumbnails only for photos still in the album, sentences in the order received", async () => {
    bridge.reply("list_album_events", [
      { time: at, authorId: 7, authorNickname: "Bea", type: "addPhoto", photoId: 2 },
      { time: at, authorId: 7, authorNickname: null, type: "deletePhoto", photoId: 99 },
      { time: at, authorId: null, authorNickname: null, type: "markLost", photoId: null },
      { time: at, authorId: null, authorNickname: null, type: "setTitle", title: "Alps" },
    ]);
    await showSettings();
    open();
    await act(flush);
    expect(lines().map((line) => line.querySelector("[data-sentence]")!.textContent)).toEqual([
      "Bea added a photo",
      "User 7 deleted a photo",
      "You marked a photo as lost",
      'You changed the album title to "Alps"',
    ]);
    const thumbnails = lines().map((line) => line.querySelector("[data-testid=event-thumbnail]")?.getAttribute("src") ?? null);
    expect(thumbnails).toEqual([`vantro-asset://localhost/${encodeURIComponent(photos[1]!.thumbnail!)}`, null, null, null]);
  });

  it("says when the log cannot be had and logs why", async () => {
    const console = silenceConsole();
    bridge.fail("list_album_events", "database locked");
    await showSettings();
    open();
    await act(flush);
    expect(screen.getByTestId("event-log").textContent).toContain(t.albumEvents.loadFailed);
    expect(console).toHaveBeenCalledWith("Unable to load album events", "database locked");
  });
});

describe("archiving", () => {
  it("keeps the dialog open and undismissable while it runs and after a failure; success closes it", async () => {
    await showSettings();
    const attempt = bridge.defer("set_album_archived");
    fireEvent.click(screen.getByRole("button", { name: t.albumSettings.archiveAlbum }));
    const dialog = screen.getByTestId("archive-dialog");
    const confirm = within(dialog).getByRole<HTMLButtonElement>("button", { name: t.albumSettings.archiveAlbum });
    fireEvent.click(confirm);
    expect(bridge.callsOf("set_album_archived")).toEqual([{ album: 4, isArchived: true }]);
    expect(toast.promise).toHaveBeenCalledWith(expect.any(Promise), expect.objectContaining(t.albumSettings.archiveToast));
    expect(confirm.disabled).toBe(true);
    expect(within(dialog).getByRole<HTMLButtonElement>("button", { name: t.common.cancel }).disabled).toBe(true);
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(screen.queryByTestId("archive-dialog")).not.toBeNull();

    await act(async () => attempt.reject("no network"));
    expect(screen.queryByTestId("archive-dialog")).not.toBeNull();
    expect(confirm.disabled).toBe(false);

    bridge.reply("set_album_archived", null);
    fireEvent.click(confirm);
    await waitFor(() => expect(screen.queryByTestId("archive-dialog")).toBeNull());
    expect(bridge.callsOf("set_album_archived")).toHaveLength(2);
  });
});
