import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useSaveOnExit } from "./save-on-exit";
import { english, WithCatalogue } from "./testing/catalogue";

const toast = vi.hoisted(() => ({ error: vi.fn(), promise: vi.fn() }));
vi.mock("sonner", () => ({ toast }));

interface Settings {
  globalNickname: string | null;
  downloadPolicy: string;
}

const loadedValue: Settings = { globalNickname: "Ann", downloadPolicy: "keep" };
const texts = { loading: "Saving...", success: "Saved", error: "Not saved" };

function mount(load: () => Promise<Settings> = () => Promise.resolve(loadedValue)) {
  const save = vi.fn((_value: Settings) => Promise.resolve(null));
  const view = renderHook(() => useSaveOnExit(load, save, texts), { wrapper: WithCatalogue });
  return { ...view, save };
}

beforeEach(() => {
  toast.error.mockClear();
  toast.promise.mockClear();
});
afterEach(cleanup);

describe("save-on-exit editor", () => {
  it.each([
    { case: "no edit", edits: [] as Partial<Settings>[], saved: null },
    { case: "an edit put back", edits: [{ globalNickname: "Bo" }, { globalNickname: "Ann" }], saved: null },
    {
      case: "edits merged",
      edits: [{ globalNickname: "Bo" }, { downloadPolicy: "drop" }],
      saved: { globalNickname: "Bo", downloadPolicy: "drop" },
    },
    { case: "a later edit of the same key wins", edits: [{ globalNickname: "Bo" }, { globalNickname: null }], saved: { globalNickname: null, downloadPolicy: "keep" } },
  ])("on leaving after $case saves $saved", async ({ edits, saved }) => {
    const { result, unmount, save } = mount();
    await act(async () => {});
    expect(result.current.value).toEqual(loadedValue);
    for (const edit of edits) act(() => result.current.edit(edit));
    // Nothing is saved while the user edits.
    expect(save).not.toHaveBeenCalled();
    unmount();
    if (saved === null) {
      expect(save).not.toHaveBeenCalled();
      expect(toast.promise).not.toHaveBeenCalled();
    } else {
      expect(save).toHaveBeenCalledExactlyOnceWith(saved);
      expect(toast.promise).toHaveBeenCalledWith(expect.any(Promise), texts);
    }
  });

  it("shows each edit at once", async () => {
    const { result } = mount();
    await act(async () => {});
    act(() => result.current.edit({ globalNickname: "Bo" }));
    expect(result.current.value).toEqual({ globalNickname: "Bo", downloadPolicy: "keep" });
  });

  it("refuses an edit before the value has loaded", () => {
    const { result, unmount, save } = mount(() => new Promise(() => {}));
    act(() => result.current.edit({ globalNickname: "Bo" }));
    expect(result.current.value).toBeUndefined();
    expect(toast.error).toHaveBeenCalledWith(null, { description: english.saveOnExit.notLoaded });
    unmount();
    expect(save).not.toHaveBeenCalled();
  });

  it("logs a failed load, stays empty and saves nothing", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const { result, unmount, save } = mount(() => Promise.reject("no database"));
    await act(async () => {});
    expect(logged).toHaveBeenCalledWith("Unable to load settings", "no database");
    expect(result.current.value).toBeUndefined();
    unmount();
    expect(save).not.toHaveBeenCalled();
    logged.mockRestore();
  });

  it("drops a load that answers after the screen was left", async () => {
    let answer: (value: Settings) => void = () => {};
    const { result, unmount, save } = mount(() => new Promise((resolve) => (answer = resolve)));
    unmount();
    await act(async () => answer(loadedValue));
    expect(result.current.value).toBeUndefined();
    expect(save).not.toHaveBeenCalled();
  });
});

describe("saving before the screen is left", () => {
  it("saves the edits once, so leaving afterwards saves nothing", async () => {
    const { result, unmount, save } = mount();
    await act(async () => {});
    act(() => result.current.edit({ globalNickname: "Bo" }));
    let saved: boolean | undefined;
    await act(async () => {
      saved = await result.current.saveNow();
    });
    expect(saved).toBe(true);
    expect(save).toHaveBeenCalledExactlyOnceWith({ globalNickname: "Bo", downloadPolicy: "keep" });
    expect(toast.promise).toHaveBeenCalledWith(expect.any(Promise), texts);
    unmount();
    expect(save).toHaveBeenCalledOnce();
  });

  it("with nothing edited saves nothing and answers at once", async () => {
    const { result, save } = mount();
    await act(async () => {});
    await expect(result.current.saveNow()).resolves.toBe(true);
    expect(save).not.toHaveBeenCalled();
  });

  it("after a failed save the edits are unsaved again: leaving retries them", async () => {
    const { result, unmount, save } = mount();
    save.mockImplementationOnce(() => Promise.reject("disk full"));
    await act(async () => {});
    act(() => result.current.edit({ globalNickname: "Bo" }));
    let saved: boolean | undefined;
    await act(async () => {
      saved = await result.current.saveNow();
    });
    expect(saved).toBe(false);
    unmount();
    expect(save).toHaveBeenCalledTimes(2);
    expect(save).toHaveBeenLastCalledWith({ globalNickname: "Bo", downloadPolicy: "keep" });
  });
});
