import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useCopyFeedback, usePhotoCopy } from "./copy";
import { installBridgeDouble, type BridgeDouble } from "./testing/bridge-double";
import { english, WithCatalogue } from "./testing/catalogue";

const toast = vi.hoisted(() => ({ error: vi.fn() }));
vi.mock("sonner", () => ({ toast }));

let bridge: BridgeDouble;

beforeEach(() => {
  vi.useFakeTimers();
  bridge = installBridgeDouble();
  toast.error.mockClear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("copy feedback", () => {
  it("raises the copied flag for two seconds after a copy, restarting on each", async () => {
    const { result } = renderHook(() => useCopyFeedback());
    await act(() => result.current.run(() => Promise.resolve()));
    expect(result.current.copied).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(1500));
    await act(() => result.current.run(() => Promise.resolve()));
    await act(() => vi.advanceTimersByTimeAsync(1999));
    expect(result.current.copied).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(result.current.copied).toBe(false);
  });

  it("leaves the flag down when the copy fails", async () => {
    const { result } = renderHook(() => useCopyFeedback());
    await act(async () => {
      await expect(result.current.run(() => Promise.reject(new Error("denied")))).rejects.toThrow("denied");
    });
    expect(result.current.copied).toBe(false);
  });

  it("writes text to the clipboard and logs a refusal", async () => {
    const writeText = vi.fn().mockRejectedValueOnce(new Error("denied")).mockResolvedValueOnce(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const { result } = renderHook(() => useCopyFeedback());

    await act(() => result.current.copyText("https://vantro.example/i#abc"));
    expect(logged).toHaveBeenCalledOnce();
    expect(result.current.copied).toBe(false);
    await act(() => result.current.copyText("https://vantro.example/i#abc"));
    expect(writeText).toHaveBeenLastCalledWith("https://vantro.example/i#abc");
    expect(result.current.copied).toBe(true);
    logged.mockRestore();
  });
});

describe("photo copy", () => {
  it("copies the photo at a path through the back end", async () => {
    const answer = bridge.defer("copy_photo_to_clipboard");
    const { result } = renderHook(() => usePhotoCopy(), { wrapper: WithCatalogue });
    let copy: Promise<void> = Promise.resolve();
    act(() => {
      copy = result.current.copyPhoto("/photos/a.jpg");
    });
    expect(result.current.copying).toBe(true);
    expect(bridge.callsOf("copy_photo_to_clipboard")).toEqual([{ path: "/photos/a.jpg" }]);
    await act(async () => {
      answer.resolve(null);
      await copy;
    });
    expect(result.current).toMatchObject({ copying: false, copied: true });
  });

  it("reports a failure in a toast and the console", async () => {
    bridge.fail("copy_photo_to_clipboard", "clipboard busy");
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const { result } = renderHook(() => usePhotoCopy(), { wrapper: WithCatalogue });
    await act(() => result.current.copyPhoto("/photos/a.jpg"));
    expect(result.current).toMatchObject({ copying: false, copied: false });
    expect(logged).toHaveBeenCalledWith("copy photo failed", "clipboard busy");
    expect(toast.error).toHaveBeenCalledWith(english.photoViewer.copyFailed, { description: "clipboard busy" });
    logged.mockRestore();
  });
});
