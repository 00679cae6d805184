import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridgeDouble, type BridgeDouble } from "@/components/testing/bridge-double";
import { listMembers } from "./commands";
import type { AlbumMember } from "./forms";
import { useCommandQuery, type CommandQueryOptions } from "./use-command-query";

const ann: AlbumMember = { userId: 1, nickname: "Ann", lastSeen: null, isMe: true };
const bo: AlbumMember = { userId: 2, nickname: "Bo", lastSeen: null, isMe: false };

let bridge: BridgeDouble;
beforeEach(() => {
  bridge = installBridgeDouble();
});
afterEach(cleanup);

function members(albumId: number, options: CommandQueryOptions = {}) {
  return useCommandQuery(() => listMembers({ albumId }), [albumId], options);
}

async function settle(): Promise<void> {
  await act(async () => {
    await Promise.resolve();
  });
}

describe("useCommandQuery", () => {
  it("answers the current key and drops a late answer for an earlier one", async () => {
    const first = bridge.defer("list_members");
    const second = bridge.defer("list_members");
    const { result, rerender } = renderHook(({ albumId }) => members(albumId), { initialProps: { albumId: 1 } });
    expect(result.current).toMatchObject({ data: undefined, loading: true });

    rerender({ albumId: 2 });
    expect(bridge.callsOf("list_members")).toEqual([{ albumId: 1 }, { albumId: 2 }]);
    second.resolve([bo]);
    await settle();
    first.resolve([ann]);
    await settle();
    expect(result.current).toMatchObject({ data: [bo], loading: false, error: undefined });
  });

  it("draws nothing of the earlier key's answer once the key changed", async () => {
    bridge.reply("list_members", [ann]);
    const { result, rerender } = renderHook(({ albumId }) => members(albumId), { initialProps: { albumId: 1 } });
    await settle();
    expect(result.current.data).toEqual([ann]);
    bridge.defer("list_members");
    rerender({ albumId: 2 });
    expect(result.current).toMatchObject({ data: undefined, loading: true });
  });

  it("runs again on the events that concern it, and keeps the answer while it does", async () => {
    let answer = [ann];
    bridge.answer("list_members", () => answer);
    const reloadOn = { album_content_changed: (payload: { album_id: number }) => payload.album_id === 7 };
    const { result } = renderHook(() => members(7, { reloadOn }));
    await settle();
    expect(result.current.data).toEqual([ann]);

    answer = [ann, bo];
    act(() => bridge.emit("album_content_changed", { album_id: 8 }));
    act(() => bridge.emit("album_list_changed", null));
    expect(bridge.callsOf("list_members")).toHaveLength(1);
    act(() => bridge.emit("album_content_changed", { album_id: 7 }));
    expect(bridge.callsOf("list_members")).toHaveLength(2);
    expect(result.current.data).toEqual([ann]);
    await settle();
    expect(result.current.data).toEqual([ann, bo]);
  });

  it("drops a reload's answer once a newer reload started", async () => {
    const slow = bridge.defer("list_members");
    const fast = bridge.defer("list_members");
    const { result } = renderHook(() => members(1, { reloadOn: { album_list_changed: true } }));
    act(() => bridge.emit("album_list_changed", null));
    fast.resolve([bo]);
    await settle();
    slow.resolve([ann]);
    await settle();
    expect(result.current.data).toEqual([bo]);
    act(() => result.current.reload());
    expect(bridge.callsOf("list_members")).toHaveLength(3);
  });

  it("keeps the last answer beside a failure, until a call succeeds", async () => {
    bridge.reply("list_members", [ann]);
    const { result } = renderHook(() => members(1));
    await settle();
    bridge.fail("list_members", "offline");
    act(() => result.current.reload());
    await settle();
    expect(result.current).toMatchObject({ data: [ann], error: "offline", loading: false });
    bridge.reply("list_members", [bo]);
    act(() => result.current.reload());
    await settle();
    expect(result.current).toMatchObject({ data: [bo], error: undefined });
  });

  it("runs nothing and follows no event while turned off, and forgets its answer", async () => {
    bridge.reply("list_members", [ann]);
    const reloadOn = { album_list_changed: true as const };
    const { result, rerender } = renderHook(({ enabled }) => members(1, { enabled, reloadOn }), {
      initialProps: { enabled: false },
    });
    expect(bridge.callsOf("list_members")).toHaveLength(0);
    expect(bridge.listeners("album_list_changed")).toBe(0);
    rerender({ enabled: true });
    await settle();
    expect(result.current.data).toEqual([ann]);
    expect(bridge.listeners("album_list_changed")).toBe(1);
    rerender({ enabled: false });
    expect(result.current).toMatchObject({ data: undefined, loading: true });
    expect(bridge.listeners("album_list_changed")).toBe(0);
  });

  it("after unmounting drops the answer and stops following events", async () => {
    const pending = bridge.defer("list_members");
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const { result, unmount } = renderHook(() => members(1, { reloadOn: { album_list_changed: true } }));
    expect(bridge.listeners("album_list_changed")).toBe(1);
    unmount();
    expect(bridge.listeners("album_list_changed")).toBe(0);
    pending.resolve([ann]);
    await settle();
    expect(result.current.data).toBeUndefined();
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  });

  it("runs again only on a new key or a reload, then with the newest run function", async () => {
    bridge.reply("list_members", [ann]);
    const { result, rerender } = renderHook(({ albumId }) => useCommandQuery(() => listMembers({ albumId }), []), {
      initialProps: { albumId: 1 },
    });
    rerender({ albumId: 5 });
    await settle();
    expect(bridge.callsOf("list_members")).toEqual([{ albumId: 1 }]);
    act(() => result.current.reload());
    expect(bridge.callsOf("list_members")).toEqual([{ albumId: 1 }, { albumId: 5 }]);
  });
});
