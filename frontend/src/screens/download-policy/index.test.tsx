import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridgeDouble, type BridgeDouble } from "@/components/testing/bridge-double";
import { english, renderInShell, sizeTheDocument } from "../album-detail/screen-testing";
import { DownloadPolicyScreen } from "./index";

const toast = vi.hoisted(() => Object.assign(vi.fn(), { error: vi.fn(), promise: vi.fn() }));
vi.mock("sonner", () => ({ toast }));

const t = english;
let bridge: BridgeDouble;

const settings = {
  email: "ann@example.com",
  userId: 7,
  globalNickname: "Ann",
  localStorageRoot: "/home/ann/Photos",
  downloadPolicy: "root_folder",
  encryptionConfigured: true,
};

beforeAll(sizeTheDocument);

beforeEach(() => {
  vi.useFakeTimers();
  bridge = installBridgeDouble();
  bridge.reply("get_user_settings", settings);
  bridge.reply("save_user_settings", null);
  bridge.answer("preview_download_policy", (args) => `${String(args.root)}/${String(args.code)}.jpg`);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.clearAllMocks();
});

const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

async function showEditor() {
  const shell = renderInShell(
    (location) => (location.page === "download-policy" ? <DownloadPolicyScreen /> : <p>settings</p>),
    { page: "download-policy" },
  );
  await wait(0);
  return shell;
}

function scriptArea(): HTMLTextAreaElement {
  return screen.getByRole("textbox", { name: t.downloadPolicy.title });
}

function type(text: string) {
  fireEvent.change(scriptArea(), { target: { value: text } });
}

function previewText(): string | null {
  return screen.queryByTestId("policy-preview")?.textContent ?? null;
}

function leave() {
  fireEvent.click(screen.getByRole("button", { name: t.common.back }));
}

describe("the preview", () => {
  it("waits 300 ms after the last change and sends one call for a quickly typed word", async () => {
    await showEditor();
    await wait(300);
    expect(bridge.callsOf("preview_download_policy")).toHaveLength(1);

    for (const text of ["root_folder/a", "root_folder/ab", "root_folder/abc"]) {
      type(text);
      await wait(100);
    }
    await wait(199);
    expect(bridge.callsOf("preview_download_policy")).toHaveLength(1);
    await wait(1);
    expect(bridge.callsOf("preview_download_policy")).toEqual([
      expect.anything(),
      {
        code: "root_folder/abc",
        root: "/home/ann/Photos",
        sample: {
          albumName: t.downloadPolicy.sampleAlbumName,
          authorName: "Camille",
          originalFileName: "IMG_2041",
          extension: "jpg",
          date: "2024-07-14T18:05:09",
        },
      },
    ]);
    expect(previewText()).toBe("/home/ann/Photos/root_folder/abc.jpg");
  });

  it("shows nothing before the first answer, and never before the settings are loaded", async () => {
    const load = bridge.defer("get_user_settings");
    await showEditor();
    await wait(1000);
    expect(bridge.callsOf("preview_download_policy")).toHaveLength(0);
    const first = bridge.defer("preview_download_policy");
    load.resolve(settings);
    await wait(0);
    await wait(300);
    expect(bridge.callsOf("preview_download_policy")).toHaveLength(1);
    expect(previewText()).toBeNull();
    first.resolve("/somewhere.jpg");
    await wait(0);
    expect(previewText()).toBe("/somewhere.jpg");
  });

  it.each<[string, "resolve" | "reject", string]>([
    ["a late path", "resolve", "/old.jpg"],
    ["a late error", "reject", "old error"],
  ])("ignores %s of an earlier call", async (_, settle, late) => {
    await showEditor();
    const older = bridge.defer("preview_download_policy");
    await wait(300);
    type("newer");
    await wait(300);
    expect(previewText()).toBe("/home/ann/Photos/newer.jpg");
    older[settle](late);
    await wait(0);
    expect(previewText()).toBe("/home/ann/Photos/newer.jpg");
  });

  it("shows the script's error, the not-saved text, then a path again", async () => {
    await showEditor();
    bridge.answer("preview_download_policy", (args) => {
      if (args.code === "throw") throw "line 1: boom";
      return args.code === "none" ? null : "/fixed.jpg";
    });
    const show = async (code: string) => {
      type(code);
      await wait(300);
      return screen.getByTestId("policy-preview");
    };
    let line = await show("throw");
    expect([line.dataset.kind, line.textContent]).toEqual(["error", "line 1: boom"]);
    line = await show("none");
    expect([line.dataset.kind, line.textContent]).toEqual(["notSaved", t.downloadPolicy.notSaved]);
    line = await show("fixed");
    expect([line.dataset.kind, line.textContent]).toEqual(["path", "/fixed.jpg"]);
  });

  it("runs again when only the sample changes", async () => {
    await showEditor();
    await wait(300);
    fireEvent.click(screen.getByTestId("sample"));
    await wait(0);
    fireEvent.change(screen.getByLabelText("photo.extension"), { target: { value: "png" } });
    fireEvent.change(screen.getByLabelText("photo.date"), { target: { value: "09:05" } });
    await wait(300);
    const calls = bridge.callsOf("preview_download_policy");
    expect(calls).toHaveLength(2);
    expect(calls[1]).toMatchObject({ sample: { extension: "png", date: "2024-07-14T09:05:00" } });
    expect(screen.getByTestId("sample").textContent).toContain("IMG_2041.png");
  });
});

describe("the sample's date", () => {
  it("keeps the time when another day is picked and closes the calendar", async () => {
    await showEditor();
    fireEvent.click(screen.getByTestId("sample"));
    await wait(0);
    fireEvent.change(screen.getByLabelText("photo.date"), { target: { value: "09:05" } });
    fireEvent.click(screen.getByTestId("sample-day"));
    await wait(0);
    const grid = screen.getByRole("grid");
    // Months from January 2015 to December 2030 only.
    const years = [...document.querySelectorAll("select")].find((select) => select.value === "2024")!;
    expect([years.options[0]?.textContent, years.options[years.options.length - 1]?.textContent]).toEqual(["2015", "2030"]);
    fireEvent.click(within(grid).getByRole("button", { name: /\b3\b.*July.*2024|July.*\b3\b/ }));
    await wait(0);
    expect(screen.queryByRole("grid")).toBeNull();
    expect(screen.getByTestId("sample-day").textContent).toBe("3 Jul 2024");
    await wait(300);
    expect(bridge.callsOf("preview_download_policy").at(-1)).toMatchObject({ sample: { date: "2024-07-03T09:05:00" } });
  });
});

describe("inserting a variable", () => {
  it("replaces the selected word and puts the caret after the name on the next frame", async () => {
    await showEditor();
    type("root_folder / WORD / x");
    const area = scriptArea();
    area.setSelectionRange(14, 18);
    fireEvent.keyDown(screen.getByRole("button", { name: t.downloadPolicy.insert }), { key: "Enter" });
    await wait(0);
    fireEvent.click(within(screen.getByRole("menu")).getByRole("menuitem", { name: "photo.date.year" }));
    expect(area.value).toBe("root_folder / photo.date.year / x");
    await wait(20);
    expect(document.activeElement).toBe(area);
    expect([area.selectionStart, area.selectionEnd]).toEqual([29, 29]);
  });
});

describe("saving on leaving", () => {
  it("sends only the root and the script, the nickname null so another screen's save is not undone", async () => {
    await showEditor();
    type("root_folder/new");
    leave();
    expect(bridge.callsOf("save_user_settings")).toEqual([
      { settings: { globalNickname: null, localStorageRoot: "/home/ann/Photos", downloadPolicy: "root_folder/new" } },
    ]);
    expect(toast.promise).toHaveBeenCalledWith(expect.any(Promise), t.downloadPolicy.saveToast);
  });

  it.each<[string, string | null, unknown[]]>([
    ["a chosen folder", "/media/disk", [{ settings: { globalNickname: null, localStorageRoot: "/media/disk", downloadPolicy: "root_folder" } }]],
    ["a cancelled chooser", null, []],
  ])("saves the root after %s", async (_, chosen, saved) => {
    const open = vi.fn(() => Promise.resolve(chosen));
    window.__VANTRO__!.open = open;
    await showEditor();
    fireEvent.click(screen.getByTestId("root-folder"));
    await wait(0);
    expect(open).toHaveBeenCalledWith(expect.objectContaining({ directory: true, multiple: false }));
    leave();
    expect(bridge.callsOf("save_user_settings")).toEqual(saved);
  });

  it("saves nothing when only the sample changed", async () => {
    await showEditor();
    fireEvent.click(screen.getByTestId("sample"));
    await wait(0);
    fireEvent.change(screen.getByLabelText("album.name"), { target: { value: "Elsewhere" } });
    leave();
    expect(bridge.callsOf("save_user_settings")).toEqual([]);
  });
});
