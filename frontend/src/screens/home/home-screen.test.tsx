import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AlbumListItem } from "@/bridge/forms";
import { installBridgeDouble, type BridgeDouble } from "@/components/testing/bridge-double";
import { album, renderInLayout, windowWidth } from "../testing/layout";
import { HomeScreen } from "./index";

let bridge: BridgeDouble;

beforeEach(() => {
  bridge = installBridgeDouble();
  windowWidth(1280);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const settle = () => act(async () => {});
const captions = () => [...document.querySelectorAll("[data-screen=home] [data-album-id] [data-caption]")].map((card) => card.textContent);
const search = (text: string) => fireEvent.change(screen.getByRole("searchbox", { name: "Search albums" }), { target: { value: text } });
const archiveSwitch = () => act(async () => fireEvent.click(screen.getByRole("button", { name: /^(Archived albums|Back to albums)$/ })));
const shared = [album(3, "Zebra"), album(1, "Summer camp"), album(2, "Winter")];
const archived = [album(7, "Old summer"), album(8, "Older")];
const [oldSummer, older] = archived as [AlbumListItem, AlbumListItem];

async function show(albums = shared) {
  const layout = renderInLayout(<HomeScreen />, { albums });
  await settle();
  return layout;
}

async function openSortMenu() {
  const trigger = screen.getByRole("button", { name: "Sort order" });
  await act(async () => fireEvent.keyDown(trigger, { key: "Enter" }));
  return screen.getByRole("menu");
}

describe("album grid", () => {
  it("shows the shared list in its own order, opens an album, and offers the add card", async () => {
    const layout = await show();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Albums");
    expect(captions()).toEqual(["Zebra", "Summer camp", "Winter"]);
    fireEvent.click(screen.getByRole("button", { name: "Add album" }));
    expect(await screen.findByRole("dialog", { name: "Add or join an album" })).toBeTruthy();
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    fireEvent.click(document.querySelector("[data-album-id='1']")!);
    expect(layout.location()).toEqual({ page: "album-detail", albumId: 1 });
  });

  it("selects the stored order and sends a new choice without sorting by itself", async () => {
    bridge.reply("get_album_list_order", "oldest");
    bridge.reply("set_album_list_order", null);
    await show();
    let menu = await openSortMenu();
    expect(within(menu).getByRole("menuitemradio", { name: "Oldest first" }).getAttribute("aria-checked")).toBe("true");
    await act(async () => fireEvent.click(within(menu).getByRole("menuitemradio", { name: "Last activity first" })));
    expect(bridge.callsOf("set_album_list_order")).toEqual([{ order: "last_activity" }]);
    expect(captions()).toEqual(["Zebra", "Summer camp", "Winter"]);
    menu = await openSortMenu();
    expect(within(menu).getByRole("menuitemradio", { name: "Last activity first" }).getAttribute("aria-checked")).toBe("true");
  });

  it("puts a caption with markup on the card as text", async () => {
    const caption = '<b>Bold</b> <img src="x" onerror="alert(1)">\nnext line';
    await show([album(1, caption, { organisationName: "<i>Org</i>" })]);
    const card = document.querySelector("[data-album-id='1']")!;
    expect(card.querySelector("b, i, img")).toBeNull();
    expect(within(card as HTMLElement).getByText("<i>Org</i>")).toBeTruthy();
    expect(within(card as HTMLElement).getByText((_, el) => el?.textContent === caption && el.tagName === "SPAN")).toBeTruthy();
  });

  it("shows a cover with its alternative text, and the thumbnail first", async () => {
    await show([album(1, "Beach", { cover: "/s/beach.jpg", coverThumbnail: "/s/beach-t.jpg" })]);
    const image = screen.getByRole("img", { name: "Album cover for Beach" });
    expect(image.getAttribute("src")).toContain(encodeURIComponent("/s/beach-t.jpg"));
  });

  const homeToggle = () => document.querySelector("[data-screen=home] [data-testid=sidebar-toggle]");

  it("shows the side-bar toggle instead of the title in a narrow window", async () => {
    windowWidth(700);
    await show();
    expect(screen.queryByRole("heading", { level: 1 })).toBeNull();
    expect(homeToggle()).not.toBeNull();
  });

  it("shows the side-bar toggle instead of the title while the side bar is closed", async () => {
    await show();
    expect(homeToggle()).toBeNull();
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "b", ctrlKey: true })));
    expect(screen.queryByRole("heading", { level: 1 })).toBeNull();
    fireEvent.click(homeToggle()!);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Albums");
  });
});

describe("search", () => {
  it("keeps the albums whose caption holds the text, ignoring case, in both views", async () => {
    bridge.reply("list_albums", archived);
    await show();
    search("MMe");
    expect(captions()).toEqual(["Summer camp"]);
    // The add card stays.
    expect(screen.getByRole("button", { name: "Add album" })).toBeTruthy();
    await archiveSwitch();
    expect(captions()).toEqual(["Old summer"]);
    search("winter");
    expect(captions()).toEqual([]);
    expect(screen.getByText("No archived albums.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Clear search" }));
    expect(captions()).toEqual(["Old summer", "Older"]);
    expect(screen.queryByRole("button", { name: "Clear search" })).toBeNull();
  });
});

describe("archive view", () => {
  it("loads the archived albums on entering, again on every album_list_changed, and stops when left", async () => {
    bridge.answer("list_albums", () => (bridge.callsOf("list_albums").length === 1 ? archived : [older]));
    await show();
    await archiveSwitch();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Archived albums");
    expect(bridge.callsOf("list_albums")).toEqual([{ filters: { archive: true } }]);
    expect(captions()).toEqual(["Old summer", "Older"]);
    expect(screen.queryByRole("button", { name: "Add album" })).toBeNull();
    await act(async () => bridge.emit("album_list_changed", null));
    expect(captions()).toEqual(["Older"]);
    await archiveSwitch();
    expect(captions()).toEqual(["Zebra", "Summer camp", "Winter"]);
    await act(async () => bridge.emit("album_list_changed", null));
    expect(bridge.callsOf("list_albums")).toHaveLength(2);
  });

  it("drops an archive answer that a newer load overtook, and one that comes after the view was left", async () => {
    const first = bridge.defer("list_albums");
    const second = bridge.defer("list_albums");
    await show();
    await archiveSwitch();
    await act(async () => bridge.emit("album_list_changed", null));
    await act(async () => second.resolve([older]));
    await act(async () => first.resolve(archived));
    expect(captions()).toEqual(["Older"]);

    const late = bridge.defer("list_albums");
    await archiveSwitch();
    await archiveSwitch();
    await archiveSwitch();
    await act(async () => late.resolve(archived));
    expect(captions()).toEqual(["Zebra", "Summer camp", "Winter"]);
  });

  it("restores after confirmation; while the call runs the dialog cannot be left", async () => {
    bridge.reply("list_albums", archived);
    const restore = bridge.defer("set_album_archived");
    await show();
    await archiveSwitch();
    fireEvent.click(screen.getByRole("button", { name: "Restore Older" }));
    const dialog = screen.getByRole("alertdialog", { name: "Restore album?" });
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Restore album" })));
    expect(bridge.callsOf("set_album_archived")).toEqual([{ album: 8, isArchived: false }]);
    for (const name of ["Cancel", "Restore album"]) {
      expect((within(dialog).getByRole("button", { name }) as HTMLButtonElement).disabled).toBe(true);
    }
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(screen.getByRole("alertdialog")).toBeTruthy();

    bridge.reply("list_albums", [oldSummer]);
    await act(async () => {
      restore.resolve(null);
      bridge.emit("album_list_changed", null);
    });
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(captions()).toEqual(["Old summer"]);
  });

  it("keeps the dialog open, usable again, when restoring fails", async () => {
    bridge.reply("list_albums", archived);
    bridge.fail("set_album_archived", "offline");
    await show();
    await archiveSwitch();
    fireEvent.click(screen.getByRole("button", { name: "Restore Old summer" }));
    const dialog = screen.getByRole("alertdialog");
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Restore album" })));
    expect(screen.getByRole("alertdialog")).toBeTruthy();
    const cancel = within(dialog).getByRole("button", { name: "Cancel" }) as HTMLButtonElement;
    expect(cancel.disabled).toBe(false);
    fireEvent.click(cancel);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(bridge.callsOf("set_album_archived")).toHaveLength(1);
  });
});

describe("sort menu set up after the first frame", () => {
  const trigger = () => screen.getByRole("button", { name: "Sort order" });
  const menuOpen = () => screen.queryByRole("menu") !== null;
  // The frames (or the fallback of a window that draws none) have passed.
  const pastFirstFrame = () => act(() => new Promise((resolve) => setTimeout(resolve, 300)));

  it("starts as the trigger alone, with the menu's own trigger once the first frame is shown", async () => {
    await show();
    // The menu's trigger carries the id its content is labelled by; the
    // stand-in has none.
    expect(trigger().id).toBe("");
    expect(trigger().getAttribute("aria-expanded")).toBe("false");
    await pastFirstFrame();
    expect(trigger().id).not.toBe("");
    await act(async () => fireEvent.keyDown(trigger(), { key: "Enter" }));
    expect(menuOpen()).toBe(true);
  });

  it.each([
    { name: "the main button's press", press: () => fireEvent.pointerDown(trigger(), { button: 0 }), opens: true },
    { name: "the down arrow", press: () => fireEvent.keyDown(trigger(), { key: "ArrowDown" }), opens: true },
    { name: "Space", press: () => fireEvent.keyDown(trigger(), { key: " " }), opens: true },
    { name: "a Ctrl press", press: () => fireEvent.pointerDown(trigger(), { button: 0, ctrlKey: true }), opens: false },
    { name: "the second button's press", press: () => fireEvent.pointerDown(trigger(), { button: 2 }), opens: false },
    { name: "another key", press: () => fireEvent.keyDown(trigger(), { key: "a" }), opens: false },
  ])("before the first frame, $name: opens $opens, as the menu's own trigger", async ({ press, opens }) => {
    bridge.reply("get_album_list_order", "oldest");
    await show();
    await act(async () => press());
    expect(menuOpen()).toBe(opens);
    if (opens) {
      expect(screen.getByRole("menuitemradio", { name: "Oldest first" }).getAttribute("aria-checked")).toBe("true");
    }
  });
});
