import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import type { DropNotification, InjectedBridge } from "@/bridge/types";
import type { AlbumPhoto } from "@/bridge/forms";
import { installBridgeDouble, type BridgeDouble } from "@/components/testing/bridge-double";
import type { Album, Location } from "@/shell/types";
import { AlbumDetailScreen } from "./index";
import { album, english, flush, photo, renderInShell, silenceConsole, sizeTheDocument } from "./screen-testing";
import { forgetDragOutFolder } from "./transfer";

const toast = vi.hoisted(() => Object.assign(vi.fn(), { error: vi.fn() }));
vi.mock("sonner", () => ({ toast }));

const t = english;
let bridge: BridgeDouble;
let drops: ((drop: DropNotification) => void) | null;
let startDrag: Mock<InjectedBridge["startDrag"]>;

// Two days of three photos each: at 700 px (medium, three columns) one row
// per day.
const photos: AlbumPhoto[] = [photo(1, 14), photo(2, 14), photo(3, 14), photo(4, 13), photo(5, 13), photo(6, 13)];

beforeAll(sizeTheDocument);

beforeEach(() => {
  bridge = installBridgeDouble();
  drops = null;
  startDrag = vi.fn<InjectedBridge["startDrag"]>(() => Promise.resolve(null));
  const injected = window.__VANTRO__!;
  injected.onDragDrop = (handler) => {
    drops = handler;
    return () => {
      drops = null;
    };
  };
  injected.startDrag = startDrag;
  toast.mockClear();
  toast.error.mockClear();
  forgetDragOutFolder();
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function open(options: { album?: Album; photos?: AlbumPhoto[]; photoId?: number } = {}) {
  bridge.reply("get_album_content", options.photos ?? photos);
  const shown = options.album ?? album();
  const start: Location = { page: "album-detail", albumId: shown.id, photoId: options.photoId };
  const rendered = renderInShell(
    (location) => (
      <AlbumDetailScreen album={shown} photoId={location.page === "album-detail" ? location.photoId : undefined} />
    ),
    start,
  );
  await act(flush);
  return rendered;
}

function tile(id: number): HTMLElement {
  const found = document.querySelector<HTMLElement>(`[data-photo-id="${id}"]`);
  if (found === null) throw new Error(`no tile for photo ${id}`);
  return found;
}

const clickPhoto = (id: number, init: MouseEventInit = {}) => fireEvent.click(within(tile(id)).getByRole("img"), init);

function selectedIds(): number[] {
  return [...document.querySelectorAll<HTMLElement>('[data-selected="true"]')].map((node) => Number(node.dataset.photoId));
}

async function openMenu() {
  fireEvent.keyDown(screen.getByRole("button", { name: t.albumDetail.moreActions }), { key: "Enter" });
  await act(flush);
  return screen.getByRole("menu");
}

describe("the grid", () => {
  it("draws one row per day with the day's date above it", async () => {
    await open();
    const rows = [...document.querySelectorAll<HTMLElement>("[data-row-key]")];
    expect(rows.map((row) => row.dataset.rowKey)).toEqual([
      `${new Date(2024, 6, 14).getTime()}-0`,
      `${new Date(2024, 6, 13).getTime()}-0`,
    ]);
    expect(rows[0]).toHaveProperty("textContent", expect.stringContaining("14 Jul 2024"));
  });

  it("heads undated photos with the catalogue's text", async () => {
    await open({ photos: [photo(1, 14), photo(2, null)] });
    expect(screen.getByText(t.albumDetail.undated)).toBeTruthy();
  });
});

describe("tiles", () => {
  it("copies a photo from its tile without opening it", async () => {
    bridge.reply("copy_photo_to_clipboard", null);
    const shell = await open();
    fireEvent.click(within(tile(4)).getByRole("button", { name: t.photoViewer.copyImage }));
    await act(flush);
    expect(bridge.callsOf("copy_photo_to_clipboard")).toEqual([{ path: "/store/4.jpg" }]);
    expect(shell.location()).toEqual({ page: "album-detail", albumId: 4, photoId: undefined });
  });

  it("makes the top gradient from the first hover or selection on, shown while any photo is selected, and keeps it", async () => {
    await open();
    const gradient = (id: number) => tile(id).querySelector<HTMLElement>(".bg-gradient-to-b");
    expect([1, 2, 3, 4, 5, 6].map(gradient)).toEqual([null, null, null, null, null, null]);
    fireEvent.pointerEnter(tile(5));
    await act(flush);
    expect(gradient(5)?.classList.contains("group-hover:opacity-100")).toBe(true);
    expect(gradient(5)?.classList.contains("opacity-100")).toBe(false);
    clickPhoto(1, { ctrlKey: true });
    await act(flush);
    // The selected tile has none; every other one shows it.
    expect(gradient(1)).toBeNull();
    expect([2, 3, 4, 5, 6].map((id) => gradient(id)?.classList.contains("opacity-100"))).toEqual([true, true, true, true, true]);
    fireEvent.keyDown(window, { key: "Escape" });
    await act(flush);
    expect([1, 2, 3, 4, 5, 6].map((id) => gradient(id)?.classList.contains("opacity-0"))).toEqual([true, true, true, true, true, true]);
  });

  it("resizes the tiles with the grid size and keeps the active size when pressed again", async () => {
    await open();
    expect(tile(1).style.width).toBe(`${(700 - 8) / 3}px`);
    let menu = await openMenu();
    fireEvent.click(within(menu).getByRole("radio", { name: t.albumDetail.gridSize.small }));
    await act(flush);
    // Five columns of (700 - 16) / 5 px.
    expect(tile(1).style.width).toBe("136.8px");
    fireEvent.keyDown(document.activeElement ?? window, { key: "Escape" });
    await act(flush);
    menu = await openMenu();
    fireEvent.click(within(menu).getByRole("radio", { name: t.albumDetail.gridSize.small }));
    await act(flush);
    expect(tile(1).style.width).toBe("136.8px");
  });
});

describe("selection by click", () => {
  it("opens the viewer on a plain click without selection", async () => {
    const shell = await open();
    clickPhoto(2);
    expect(shell.location()).toEqual({ page: "album-detail", albumId: 4, photoId: 2 });
  });

  it("toggles with Ctrl, then with any click while a photo is selected, ranges with Shift, clears on Escape", async () => {
    const shell = await open();
    clickPhoto(1, { ctrlKey: true });
    expect(selectedIds()).toEqual([1]);
    clickPhoto(3);
    expect(selectedIds()).toEqual([1, 3]);
    expect(shell.location()).toEqual({ page: "album-detail", albumId: 4, photoId: undefined });
    clickPhoto(5, { shiftKey: true });
    expect(selectedIds()).toEqual([1, 3, 4, 5]);
    expect(screen.getByText(t.albumDetail.selectedCount(4))).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(selectedIds()).toEqual([]);
    expect(screen.getByRole("heading", { name: "Summer" })).toBeTruthy();
  });

  it("toggles or ranges from the check box", async () => {
    await open();
    fireEvent.click(within(tile(6)).getByRole("checkbox", { name: t.albumDetail.selectPhoto }));
    fireEvent.click(within(tile(4)).getByRole("checkbox"), { shiftKey: true });
    expect(selectedIds()).toEqual([4, 5, 6]);
  });

  it("drops a photo that leaves the album from the selection and its count", async () => {
    await open();
    clickPhoto(1, { ctrlKey: true });
    clickPhoto(2, { ctrlKey: true });
    expect(screen.getByText(t.albumDetail.selectedCount(2))).toBeTruthy();
    bridge.reply("get_album_content", photos.filter((p) => p.id !== 2));
    act(() => bridge.emit("album_content_changed", { album_id: 4 }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(selectedIds()).toEqual([1]);
    expect(screen.getByText(t.albumDetail.selectedCount(1))).toBeTruthy();
  });
});

describe("filters", () => {
  const mixed = [photo(1, 14), photo(2, 14, { authorId: 2, authorNickname: "Bo" }), photo(3, 13)];

  it("shows only the chosen author's photos and clears back to all", async () => {
    await open({ photos: mixed });
    fireEvent.keyDown(screen.getByRole("button", { name: t.albumDetail.filters.author }), { key: "Enter" });
    await act(flush);
    const entries = screen.getAllByRole("menuitemcheckbox").map((item) => item.textContent);
    expect(entries).toEqual(["AAnn", "BBo"]);
    fireEvent.click(screen.getByRole("menuitemcheckbox", { name: /Bo/ }));
    await act(flush);
    expect(document.querySelector('[data-photo-id="1"]')).toBeNull();
    expect(document.querySelector('[data-photo-id="3"]')).toBeNull();
    expect(tile(2)).toBeTruthy();
    fireEvent.keyDown(document.activeElement ?? window, { key: "Escape" });
    await act(flush);
    fireEvent.click(screen.getByRole("button", { name: t.albumDetail.filters.clear }));
    expect(tile(1)).toBeTruthy();
    expect(tile(3)).toBeTruthy();
  });
});

describe("forbidden commands", () => {
  it("offers Add photos and follows drops only when SetFileLocal is allowed", async () => {
    await open({ album: album({ forbiddenCommands: ["SetFileLocal"] }) });
    expect(screen.queryByRole("button", { name: t.albumDetail.addPhotos })).toBeNull();
    expect(drops).toBeNull();
    cleanup();
    await open();
    expect(screen.getByRole("button", { name: t.albumDetail.addPhotos })).toBeTruthy();
    expect(drops).not.toBeNull();
  });

  it.each([
    [[], true],
    [["Delete"], false],
  ])("with %j forbidden, Delete is offered for a selection: %s", async (forbidden, offered) => {
    await open({ album: album({ forbiddenCommands: forbidden }) });
    clickPhoto(1, { ctrlKey: true });
    const menu = await openMenu();
    expect(within(menu).queryByRole("menuitem", { name: t.photoViewer.delete }) !== null).toBe(offered);
  });
});

describe("drops", () => {
  // The grid area: below a 50 px toolbar.
  function placeGrid() {
    const area = screen.getByTestId("grid-area");
    area.getBoundingClientRect = () => ({ left: 0, top: 50, right: 700, bottom: 600, width: 700, height: 550, x: 0, y: 50, toJSON: () => ({}) });
    return area;
  }

  it("highlights and adds files dropped inside the grid, positions divided by the pixel ratio", async () => {
    vi.spyOn(window, "devicePixelRatio", "get").mockReturnValue(2);
    bridge.reply("add_photos", { added: 2, rejected: 0 });
    await open();
    const area = placeGrid();
    const paths = ["/home/me/a.jpg", "/home/me/b.jpg"];
    act(() => drops!({ type: "enter", paths, position: { x: 400, y: 400 } }));
    expect(area.dataset.dropHighlight).toBe("true");
    // 80 physical pixels down is 40 CSS pixels: on the toolbar.
    act(() => drops!({ type: "over", position: { x: 400, y: 80 } }));
    expect(area.dataset.dropHighlight).toBe("false");
    act(() => drops!({ type: "drop", paths, position: { x: 400, y: 400 } }));
    expect(area.dataset.dropHighlight).toBe("false");
    expect(bridge.callsOf("add_photos")).toEqual([{ album: 4, paths }]);
  });

  it("adds nothing dropped on the toolbar", async () => {
    await open();
    placeGrid();
    act(() => drops!({ type: "drop", paths: ["/home/me/a.jpg"], position: { x: 100, y: 20 } }));
    expect(bridge.callsOf("add_photos")).toEqual([]);
  });

  it("ignores its own drag-out coming back, but not a sibling folder whose name extends it", async () => {
    bridge.reply("prepare_photos_for_drag", ["/tmp/drag/1.jpg"]);
    bridge.reply("add_photos", { added: 1, rejected: 0 });
    await open({ photos: [photo(1, 14, { thumbnail: null })] });
    const area = placeGrid();
    fireEvent.dragStart(tile(1));
    await act(flush);
    expect(startDrag).toHaveBeenCalledWith({ items: ["/tmp/drag/1.jpg"], icon: "" }, expect.any(Function));

    act(() => drops!({ type: "enter", paths: ["/tmp/drag/1.jpg"], position: { x: 100, y: 300 } }));
    act(() => drops!({ type: "over", position: { x: 100, y: 300 } }));
    expect(area.dataset.dropHighlight).toBe("false");
    act(() => drops!({ type: "drop", paths: ["/tmp/drag/1.jpg"], position: { x: 100, y: 300 } }));
    expect(bridge.callsOf("add_photos")).toEqual([]);

    act(() => drops!({ type: "enter", paths: ["/tmp/drag-2/x.jpg"], position: { x: 100, y: 300 } }));
    expect(area.dataset.dropHighlight).toBe("true");
    act(() => drops!({ type: "drop", paths: ["/tmp/drag-2/x.jpg"], position: { x: 100, y: 300 } }));
    expect(bridge.callsOf("add_photos")).toEqual([{ album: 4, paths: ["/tmp/drag-2/x.jpg"] }]);
  });
});

describe("dragging out", () => {
  it("drags the pointer's photo first, then the other selected ones, fading them while prepared", async () => {
    const prepared = bridge.defer("prepare_photos_for_drag");
    await open({ photos: photos.map((p) => ({ ...p, thumbnail: null })) });
    clickPhoto(5, { ctrlKey: true });
    clickPhoto(2, { ctrlKey: true });
    fireEvent.dragStart(tile(5));
    await act(flush);
    expect(bridge.callsOf("prepare_photos_for_drag")).toEqual([{ albumId: 4, fileIds: [5, 2] }]);
    expect(screen.getByTestId("drag-preparing")).toBeTruthy();
    const faded = () => [1, 2, 3, 4, 5, 6].filter((id) => within(tile(id)).getByRole("img").classList.contains("opacity-50"));
    expect(faded()).toEqual([2, 5]);
    prepared.resolve(["/tmp/d/5.jpg", "/tmp/d/2.jpg"]);
    await act(flush);
    expect(screen.queryByTestId("drag-preparing")).toBeNull();
    expect(startDrag).toHaveBeenCalledWith({ items: ["/tmp/d/5.jpg", "/tmp/d/2.jpg"], icon: "" }, expect.any(Function));
    // The drag's end clears the drag state.
    const end = startDrag.mock.calls[0]![1];
    expect(faded()).toEqual([2, 5]);
    act(() => end({ result: "dropped" }));
    expect(faded()).toEqual([]);
  });

  it("abandons quietly when the button is released while the files are prepared", async () => {
    const prepared = bridge.defer("prepare_photos_for_drag");
    await open({ photos: [photo(1, 14, { thumbnail: null })] });
    fireEvent.dragStart(tile(1));
    await act(flush);
    fireEvent.mouseUp(window);
    prepared.resolve(["/tmp/d/1.jpg"]);
    await act(flush);
    expect(startDrag).not.toHaveBeenCalled();
    expect(toast.error).not.toHaveBeenCalled();
    expect(screen.queryByTestId("drag-preparing")).toBeNull();
  });

  it("reports a failed preparation", async () => {
    const console = silenceConsole();
    bridge.fail("prepare_photos_for_drag", "disk full");
    await open({ photos: [photo(1, 14, { thumbnail: null })] });
    fireEvent.dragStart(tile(1));
    await act(flush);
    expect(console).toHaveBeenCalledWith("drag photos out failed", "disk full");
    expect(toast.error).toHaveBeenCalledWith(t.albumDetail.dragFailed, { description: "disk full" });
    expect(screen.queryByTestId("drag-preparing")).toBeNull();
  });
});

describe("deleting", () => {
  it("deletes one at a time and stops at the first failure", async () => {
    const console = silenceConsole();
    bridge.answer("delete_for_everyone", (args) => {
      if (args.file === 2) throw "server refused";
      return null;
    });
    await open();
    for (const id of [1, 2, 3]) clickPhoto(id, { ctrlKey: true });
    const menu = await openMenu();
    fireEvent.click(within(menu).getByRole("menuitem", { name: t.photoViewer.delete }));
    await act(flush);
    const dialog = screen.getByRole("alertdialog");
    expect(within(dialog).getByText(t.photoViewer.deleteDialogTitle(3))).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: t.photoViewer.deleteForEveryone }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(bridge.callsOf("delete_for_everyone")).toEqual([
      { album: 4, file: 1 },
      { album: 4, file: 2 },
    ]);
    expect(console).toHaveBeenCalledWith("delete photo failed", "server refused");
    expect(toast.error).toHaveBeenCalledWith(t.photoViewer.deleteFailed(3), { description: "server refused" });
  });
});

describe("the menu", () => {
  it("reports a folder that cannot be opened", async () => {
    const console = silenceConsole();
    bridge.fail("open_album_folder", "no such folder");
    await open();
    const menu = await openMenu();
    fireEvent.click(within(menu).getByRole("menuitem", { name: t.albumDetail.openFolder }));
    await act(flush);
    expect(bridge.callsOf("open_album_folder")).toEqual([{ albumId: 4 }]);
    expect(console).toHaveBeenCalledWith("open album folder failed", "no such folder");
    expect(toast.error).toHaveBeenCalledWith(t.albumDetail.openFolderFailed, { description: "no such folder" });
  });

  it("moves to the album's settings", async () => {
    const shell = await open();
    const menu = await openMenu();
    fireEvent.click(within(menu).getByRole("menuitem", { name: t.albumDetail.settings }));
    expect(shell.location()).toEqual({ page: "album-settings", albumId: 4 });
  });
});
