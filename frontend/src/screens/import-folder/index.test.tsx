import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Channel } from "@/bridge/types";
import { installBridgeDouble, type BridgeDouble } from "@/components/testing/bridge-double";
import { english, WithCatalogue } from "@/components/testing/catalogue";
import { ImportFolderDialog, type ScanResult } from "./index";

const toast = vi.hoisted(() => Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn() }));
vi.mock("sonner", () => ({ toast }));

const t = english;
let bridge: BridgeDouble;
let chooser: ReturnType<typeof vi.fn>;
let channels: Channel<number>[];

const twoSites: ScanResult = {
  worksites: [
    { name: "Quay Street", visits: 3, files: 4 },
    { name: "Mill Lane", visits: 1, files: 2 },
  ],
  unmatched: 0,
};

beforeEach(() => {
  bridge = installBridgeDouble();
  chooser = vi.fn(() => Promise.resolve("/photos/sites"));
  channels = [];
  Object.assign(window.__VANTRO__!, {
    open: chooser,
    channel: (onmessage: (handled: number) => void) => {
      const made: Channel<number> = { onmessage, close: vi.fn() };
      channels.push(made);
      return made;
    },
  });
});

afterEach(() => {
  cleanup();
  vi.clearAllMocks();
});

const flush = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

// The side bar's part: the entry sets `open`, the dialog ends it.
async function start(encryptionConfigured = true) {
  const onOpenChange = vi.fn();
  function SideBar() {
    const [open, setOpen] = useState(false);
    return (
      <WithCatalogue>
        <button type="button" onClick={() => setOpen(true)}>
          entry
        </button>
        <ImportFolderDialog
          organisation={{ id: 3, name: "Northworks", role: "admin", members: null }}
          encryptionConfigured={encryptionConfigured}
          open={open}
          onOpenChange={(next) => {
            onOpenChange(next);
            setOpen(next);
          }}
        />
      </WithCatalogue>
    );
  }
  render(<SideBar />);
  fireEvent.click(screen.getByRole("button", { name: "entry" }));
  await flush();
  return onOpenChange;
}

const dialog = () => screen.queryByRole("dialog");
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("before the dialog", () => {
  it("chooses one folder and scans it", async () => {
    bridge.reply("scan_import_folder", twoSites);
    await start();
    expect(chooser).toHaveBeenCalledWith(expect.objectContaining({ directory: true, multiple: false }));
    expect(bridge.callsOf("scan_import_folder")).toEqual([{ root: "/photos/sites" }]);
    expect(dialog()).not.toBeNull();
  });

  it("does nothing more when the chooser is cancelled", async () => {
    chooser.mockResolvedValue(null);
    const onOpenChange = await start();
    expect(bridge.callsOf("scan_import_folder")).toEqual([]);
    expect(onOpenChange).toHaveBeenCalledWith(false);
    expect(dialog()).toBeNull();
  });

  it("tells of a failed scan in an error toast and opens no dialog", async () => {
    bridge.fail("scan_import_folder", "permission denied");
    const onOpenChange = await start();
    expect(toast.error).toHaveBeenCalledWith(t.importFolder.title, { description: t.importFolder.scanFailed });
    expect(onOpenChange).toHaveBeenCalledWith(false);
    expect(dialog()).toBeNull();
  });

  it("starts afresh with a new choice each time", async () => {
    bridge.reply("scan_import_folder", twoSites);
    await start();
    fireEvent.click(button(t.common.cancel));
    await flush();
    expect(dialog()).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "entry" }));
    await flush();
    expect(chooser).toHaveBeenCalledTimes(2);
    expect(dialog()).not.toBeNull();
  });
});

describe("the summary", () => {
  it("lists the worksites in the order received with their numbers", async () => {
    bridge.reply("scan_import_folder", twoSites);
    await start();
    const rows = screen.getAllByRole("row").map((row) => [...row.querySelectorAll("td")].map((cell) => cell.textContent));
    expect(rows.slice(1)).toEqual([
      ["Quay Street", "3", "4"],
      ["Mill Lane", "1", "2"],
    ]);
    expect(screen.getByText(t.importFolder.description(2))).toBeTruthy();
    expect(screen.getByText(t.importFolder.organisation("Northworks"))).toBeTruthy();
  });

  it.each<[string, ScanResult, boolean, { notEncrypted: boolean; unmatched: boolean; confirm: boolean }]>([
    ["worksites, encryption on", twoSites, true, { notEncrypted: true, unmatched: false, confirm: true }],
    ["worksites, encryption off", twoSites, false, { notEncrypted: false, unmatched: false, confirm: true }],
    ["nothing recognised", { worksites: [], unmatched: 12 }, true, { notEncrypted: true, unmatched: true, confirm: false }],
  ])("%s", async (_, scan, encryptionConfigured, shown) => {
    bridge.reply("scan_import_folder", scan);
    await start(encryptionConfigured);
    expect(screen.queryByText(t.importFolder.notEncrypted) !== null).toBe(shown.notEncrypted);
    expect(screen.queryByText(t.importFolder.unmatched(12)) !== null).toBe(shown.unmatched);
    expect(button(t.importFolder.confirm).disabled).toBe(!shown.confirm);
  });

  it("discards the scan when closed", async () => {
    bridge.reply("scan_import_folder", twoSites);
    const onOpenChange = await start();
    fireEvent.keyDown(dialog()!, { key: "Escape" });
    await flush();
    expect(dialog()).toBeNull();
    expect(onOpenChange).toHaveBeenLastCalledWith(false);
  });
});

describe("importing", () => {
  async function confirm() {
    bridge.reply("scan_import_folder", twoSites);
    const imported = bridge.defer("import_existing_folder");
    const onOpenChange = await start();
    fireEvent.click(button(t.importFolder.confirm));
    await flush();
    return { imported, onOpenChange };
  }

  it("follows the channel up to the total and cannot be closed meanwhile", async () => {
    const { imported } = await confirm();
    expect(bridge.callsOf("import_existing_folder")).toEqual([
      { root: "/photos/sites", organisationId: 3, onProgress: channels[0] },
    ]);
    expect(screen.getByTestId("import-progress").textContent).toBe("0 / 6");
    for (let handled = 1; handled <= 6; handled += 1) act(() => channels[0]!.onmessage(handled));
    expect(screen.getByTestId("import-progress").textContent).toBe("6 / 6");
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("6");
    expect([button(t.common.cancel).disabled, button(t.importFolder.confirm).disabled]).toEqual([true, true]);
    fireEvent.keyDown(dialog()!, { key: "Escape" });
    await flush();
    expect(dialog()).not.toBeNull();
    imported.resolve({ albumsCreated: 2, filesQueued: 6, datesWritten: 1, failed: [], unmatched: 0 });
    await flush();
    expect(dialog()).toBeNull();
  });

  it.each<[string, string[], "success" | "error"]>([
    ["every date written", [], "success"],
    ["two dates that could not be written", ["/photos/sites/a.jpg", "/photos/sites/b.jpg"], "error"],
  ])("ends with %s in a %s toast", async (_, failed, type) => {
    const { imported, onOpenChange } = await confirm();
    const result = { albumsCreated: 2, filesQueued: 4, datesWritten: 1, failed, unmatched: 0 };
    imported.resolve(result);
    await flush();
    expect(toast[type]).toHaveBeenCalledWith(t.importFolder.done(result));
    expect(toast[type === "error" ? "success" : "error"]).not.toHaveBeenCalled();
    expect(onOpenChange).toHaveBeenLastCalledWith(false);
    expect(dialog()).toBeNull();
  });

  it("closes with the import's failure", async () => {
    const { imported } = await confirm();
    imported.reject("disk full");
    await flush();
    expect(toast.error).toHaveBeenCalledWith(t.importFolder.importFailed, { description: "disk full" });
    expect(dialog()).toBeNull();
  });
});
