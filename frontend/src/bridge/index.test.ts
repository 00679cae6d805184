import { afterEach, describe, expect, it, vi } from "vitest";
import { dirname, getCurrentDeepLinks, listen, onDragDrop, open, startDrag } from "./index";
import { invoke } from "./invoke";
import type { InjectedBridge } from "./types";

// A double of the injected object with every member recording its calls.
function installDouble(overrides: Partial<InjectedBridge> = {}): InjectedBridge {
  const double: InjectedBridge = {
    invoke: vi.fn(() => Promise.resolve(null)),
    listen: vi.fn(() => () => {}),
    channel: vi.fn(),
    fileUrl: vi.fn((path: string) => `vantro-file://localhost${path}`),
    deepLinks: vi.fn(() => Promise.resolve(null)),
    open: vi.fn(() => Promise.resolve(null)),
    startDrag: vi.fn(() => Promise.resolve(null)),
    dirname: vi.fn(() => Promise.resolve("/a")),
    onDragDrop: vi.fn(() => () => {}),
    ...overrides,
  };
  Object.defineProperty(window, "__VANTRO__", { value: double, configurable: true });
  return double;
}

describe("bridge", () => {
  afterEach(() => {
    Reflect.deleteProperty(window, "__VANTRO__");
  });

  it("hands a command's rejection on with the back end's text", async () => {
    installDouble({ invoke: () => Promise.reject("failed to fetch invitation") });
    await expect(invoke("join", { id: "x" })).rejects.toBe("failed to fetch invitation");
  });

  it("passes commands and their arguments unchanged", async () => {
    const double = installDouble({ invoke: vi.fn(() => Promise.resolve([1, 2])) });
    await expect(invoke("list_albums", { filters: { archive: false } })).resolves.toEqual([1, 2]);
    expect(double.invoke).toHaveBeenCalledWith("list_albums", { filters: { archive: false } });
  });

  it("gives a listener the payload and returns the function that stops it", () => {
    let registered: ((event: { event: string; id: number; payload: unknown }) => void) | undefined;
    const stop = vi.fn();
    installDouble({
      listen: (_event, handler) => {
        registered = handler;
        return stop;
      },
    });
    const seen: unknown[] = [];
    const unlisten = listen("album_content_changed", (payload) => seen.push(payload));
    registered?.({ event: "album_content_changed", id: 4, payload: { album_id: 9 } });
    expect(seen).toEqual([{ album_id: 9 }]);
    unlisten();
    expect(stop).toHaveBeenCalledOnce();
  });

  it.each([
    [null, []],
    [["vantro://i#a"], ["vantro://i#a"]],
  ])("start links %j read as %j", async (links, expected) => {
    installDouble({ deepLinks: () => Promise.resolve(links) });
    await expect(getCurrentDeepLinks()).resolves.toEqual(expected);
  });

  it("forwards the chooser, drag, dirname and drop operations", async () => {
    const double = installDouble();
    const options = { title: "Choose", multiple: true, filters: [{ name: "Photos", extensions: ["jpg"] }] };
    await open(options);
    const onEnd = () => {};
    await startDrag({ items: ["/p/a.jpg"], icon: "/p/a.thumb" }, onEnd);
    await dirname("/a/b.jpg");
    const handler = () => {};
    onDragDrop(handler);
    expect(double.open).toHaveBeenCalledWith(options);
    expect(double.startDrag).toHaveBeenCalledWith({ items: ["/p/a.jpg"], icon: "/p/a.thumb" }, onEnd);
    expect(double.dirname).toHaveBeenCalledWith("/a/b.jpg");
    expect(double.onDragDrop).toHaveBeenCalledWith(handler);
  });

  it("says so when the program's object is missing", () => {
    expect(() => invoke("get_language")).toThrow("The program's bridge is missing");
  });
});
