import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridgeDouble, type BridgeDouble } from "@/components/testing/bridge-double";
import { english } from "@/components/testing/catalogue";
import { addPhotos, choosePhotos, imageExtensions, watchRelease } from "./transfer";

const toast = vi.hoisted(() => Object.assign(vi.fn(), { error: vi.fn() }));
vi.mock("sonner", () => ({ toast }));

const t = english;
let bridge: BridgeDouble;

beforeEach(() => {
  bridge = installBridgeDouble();
  toast.mockClear();
  toast.error.mockClear();
});

afterEach(() => vi.restoreAllMocks());

describe("adding photos", () => {
  it.each<[string, { added: number; rejected: number }, string | null]>([
    ["five files, none an image", { added: 0, rejected: 5 }, t.albumDetail.noPhotosFound],
    ["an empty folder", { added: 0, rejected: 0 }, t.albumDetail.noPhotosFound],
    ["three images and two other files", { added: 3, rejected: 2 }, t.albumDetail.filesIgnored(2)],
    ["images only", { added: 4, rejected: 0 }, null],
  ])("%s", async (_name, answer, title) => {
    bridge.reply("add_photos", answer);
    await addPhotos(4, ["/in"], t);
    expect(bridge.callsOf("add_photos")).toEqual([{ album: 4, paths: ["/in"] }]);
    if (title === null) expect(toast).not.toHaveBeenCalled();
    else expect(toast).toHaveBeenCalledWith(title);
  });

  it("shows nothing for a failed call but leaves a trace on the console", async () => {
    const console = vi.spyOn(globalThis.console, "error").mockImplementation(() => {});
    bridge.fail("add_photos", "album gone");
    await addPhotos(4, ["/in/a.jpg"], t);
    expect(toast).not.toHaveBeenCalled();
    expect(toast.error).not.toHaveBeenCalled();
    expect(console).toHaveBeenCalledWith("add photos failed", "album gone");
  });

  it("asks the chooser for several image files and adds what was chosen", async () => {
    const open = vi.fn(() => Promise.resolve(["/a.JPG", "/b.png"]));
    window.__VANTRO__!.open = open;
    bridge.reply("add_photos", { added: 2, rejected: 0 });
    await choosePhotos(4, t);
    expect(open).toHaveBeenCalledWith({
      title: t.albumDetail.selectPhotosDialogTitle,
      multiple: true,
      filters: [{ name: t.albumDetail.imagesFilter, extensions: imageExtensions }],
    });
    expect(imageExtensions).toEqual(["jpg", "jpeg", "png", "gif", "bmp", "webp", "tiff"]);
    expect(bridge.callsOf("add_photos")).toEqual([{ album: 4, paths: ["/a.JPG", "/b.png"] }]);
  });

  it("does nothing when the chooser is cancelled", async () => {
    window.__VANTRO__!.open = () => Promise.resolve(null);
    await choosePhotos(4, t);
    expect(bridge.callsOf("add_photos")).toEqual([]);
  });
});

describe("watching for the button's release", () => {
  it("reports a release during the work and stops watching after it", async () => {
    let finish: (value: string) => void = () => {};
    const watched = watchRelease(() => new Promise<string>((resolve) => (finish = resolve)));
    window.dispatchEvent(new MouseEvent("mouseup"));
    finish("paths");
    expect(await watched).toEqual({ value: "paths", released: true });
    const quiet = watchRelease(() => Promise.resolve(1));
    expect(await quiet).toEqual({ value: 1, released: false });
  });
});
