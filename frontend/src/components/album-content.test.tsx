import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAlbumContent } from "./album-content";
import type { AlbumPhoto } from "@/bridge/forms";
import { installBridgeDouble, type BridgeDouble } from "./testing/bridge-double";

const photo = (id: number): AlbumPhoto => ({
  id,
  path: `/a/${id}.jpg`,
  thumbnail: null,
  resolution: "original",
  size: 10,
  captureTime: null,
  fileName: `${id}.jpg`,
  location: null,
  authorId: 1,
  authorNickname: null,
});

let bridge: BridgeDouble;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
  bridge = installBridgeDouble();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const changed = (albumId: number) => act(() => bridge.emit("album_content_changed", { album_id: albumId }));

describe("album content loader", () => {
  it("loads the album and clears the loading flag with the first answer", async () => {
    bridge.reply("get_album_content", [photo(1)]);
    const { result } = renderHook(() => useAlbumContent(7));
    expect(result.current.loading).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result.current).toEqual({ photos: [photo(1)], loading: false });
    expect(bridge.callsOf("get_album_content")).toEqual([{ albumId: 7 }]);
  });

  it("reloads at once on a change, then at most once a second, keeping the last", async () => {
    bridge.reply("get_album_content", []);
    renderHook(() => useAlbumContent(7));
    await act(() => vi.advanceTimersByTimeAsync(0));
    for (let i = 0; i < 10; i += 1) {
      changed(7);
      await act(() => vi.advanceTimersByTimeAsync(20));
    }
    expect(bridge.callsOf("get_album_content")).toHaveLength(2);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(bridge.callsOf("get_album_content")).toHaveLength(3);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(bridge.callsOf("get_album_content")).toHaveLength(3);
  });

  it("ignores changes of other albums", async () => {
    bridge.reply("get_album_content", []);
    renderHook(() => useAlbumContent(7));
    changed(8);
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(bridge.callsOf("get_album_content")).toHaveLength(1);
  });

  it("drops an answer that arrives after a newer load started", async () => {
    const first = bridge.defer("get_album_content");
    const second = bridge.defer("get_album_content");
    const { result } = renderHook(() => useAlbumContent(7));
    changed(7);
    await act(() => vi.advanceTimersByTimeAsync(0));
    await act(async () => second.resolve([photo(2)]));
    await act(async () => first.resolve([photo(1)]));
    expect(result.current.photos).toEqual([photo(2)]);
  });

  it("keeps what it shows when a reload fails", async () => {
    let calls = 0;
    bridge.answer("get_album_content", () => {
      calls += 1;
      if (calls > 1) throw "database locked";
      return [photo(1)];
    });
    const { result } = renderHook(() => useAlbumContent(7));
    await act(() => vi.advanceTimersByTimeAsync(0));
    changed(7);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(calls).toBe(2);
    expect(result.current).toEqual({ photos: [photo(1)], loading: false });
  });

  it("stops following changes when it goes away", async () => {
    bridge.reply("get_album_content", []);
    const { unmount } = renderHook(() => useAlbumContent(7));
    await act(() => vi.advanceTimersByTimeAsync(0));
    changed(7);
    await act(() => vi.advanceTimersByTimeAsync(0));
    changed(7);
    unmount();
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(bridge.callsOf("get_album_content")).toHaveLength(2);
    expect(bridge.listeners("album_content_changed")).toBe(0);
  });
});
