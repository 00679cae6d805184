import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { AlbumPhoto } from "@/bridge/forms";
import { installBridgeDouble, type BridgeDouble } from "@/components/testing/bridge-double";
import type { Album } from "@/shell/types";
import { AlbumDetailScreen } from "./index";
import { album, english, flush, photo, renderInShell, sizeTheDocument } from "./screen-testing";

const toast = vi.hoisted(() => Object.assign(vi.fn(), { error: vi.fn() }));
vi.mock("sonner", () => ({ toast }));

const t = english;
let bridge: BridgeDouble;
const photos: AlbumPhoto[] = [photo(1, 14), photo(2, 14), photo(3, 13, { location: [1, 2] })];

beforeAll(sizeTheDocument);
beforeEach(() => {
  bridge = installBridgeDouble();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function view(photoId: number, shown: Album = album()) {
  bridge.reply("get_album_content", photos);
  const shell = renderInShell(
    (location) => <AlbumDetailScreen album={shown} photoId={location.page === "album-detail" ? location.photoId : undefined} />,
    { page: "album-detail", albumId: shown.id, photoId },
  );
  await act(flush);
  return shell;
}

const key = (key: string, init: KeyboardEventInit = {}) => act(() => void fireEvent.keyDown(window, { key, ...init }));

describe("the viewer", () => {
  it("shows the stored photo, never the thumbnail", async () => {
    await view(2);
    const viewer = screen.getByTestId("photo-viewer");
    const image = within(viewer).getByAltText("/store/2.jpg") as HTMLImageElement;
    expect(decodeURIComponent(image.src)).toContain("/store/2.jpg");
    expect(decodeURIComponent(image.src)).not.toContain("thumb");
  });

  it("moves with the arrow keys and stops at the ends, where the button is gone", async () => {
    const shell = await view(2);
    key("ArrowRight");
    expect(shell.location()).toEqual({ page: "album-detail", albumId: 4, photoId: 3 });
    expect(screen.queryByRole("button", { name: t.photoViewer.next })).toBeNull();
    key("ArrowRight");
    expect(shell.location()).toEqual({ page: "album-detail", albumId: 4, photoId: 3 });
    key("ArrowLeft");
    key("ArrowLeft");
    expect(shell.location()).toEqual({ page: "album-detail", albumId: 4, photoId: 1 });
    expect(screen.queryByRole("button", { name: t.photoViewer.previous })).toBeNull();
    expect(screen.getByRole("button", { name: t.photoViewer.next })).toBeTruthy();
  });

  it("closes on Escape, keeping the album", async () => {
    const shell = await view(1);
    key("Escape");
    expect(shell.location()).toEqual({ page: "album-detail", albumId: 4 });
    expect(screen.queryByTestId("photo-viewer")).toBeNull();
  });

  it("leaves the keys to the delete dialog while it is open", async () => {
    const shell = await view(2);
    fireEvent.click(screen.getByRole("button", { name: t.photoViewer.delete }));
    await act(flush);
    expect(screen.getByRole("alertdialog")).toBeTruthy();
    key("ArrowRight");
    expect(shell.location()).toEqual({ page: "album-detail", albumId: 4, photoId: 2 });
    fireEvent.keyDown(screen.getByRole("alertdialog"), { key: "Escape" });
    await act(flush);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(shell.location()).toEqual({ page: "album-detail", albumId: 4, photoId: 2 });
  });

  it("offers no delete when Delete is forbidden", async () => {
    await view(1, album({ forbiddenCommands: ["Delete"] }));
    expect(screen.queryByRole("button", { name: t.photoViewer.delete })).toBeNull();
  });

  it("opens and closes the details panel with i", async () => {
    await view(3);
    key("i");
    const panel = screen.getByTestId("photo-details");
    expect([...panel.querySelectorAll<HTMLElement>("[data-fact]")].map((n) => n.dataset.fact)).toEqual([
      "author",
      "taken",
      "place",
      "file",
      "quality",
    ]);
    key("i");
    expect(screen.queryByTestId("photo-details")).toBeNull();
  });

  it("copies the photo with Ctrl+C", async () => {
    bridge.reply("copy_photo_to_clipboard", null);
    await view(1);
    key("c", { ctrlKey: true });
    expect(bridge.callsOf("copy_photo_to_clipboard")).toEqual([{ path: "/store/1.jpg" }]);
  });

  it("goes back to the album when the photo is not among the shown ones", async () => {
    const shell = await view(99);
    expect(shell.location()).toEqual({ page: "album-detail", albumId: 4 });
    expect(screen.queryByTestId("photo-viewer")).toBeNull();
  });

  it("waits for the first load before showing anything", async () => {
    bridge.defer("get_album_content");
    const shell = renderInShell(() => <AlbumDetailScreen album={album()} photoId={1} />, {
      page: "album-detail",
      albumId: 4,
      photoId: 1,
    });
    await act(flush);
    expect(screen.queryByTestId("photo-viewer")).toBeNull();
    // Not taken for a missing photo either.
    expect(shell.location()).toEqual({ page: "album-detail", albumId: 4, photoId: 1 });
  });
});
