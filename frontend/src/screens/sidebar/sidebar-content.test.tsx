import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridgeDouble, type BridgeDouble } from "@/components/testing/bridge-double";
import { album, renderInLayout, windowWidth } from "../testing/layout";
import { SidebarContent } from "./index";
import type { ImportFolderDialogProps } from "./sidebar-content";

let bridge: BridgeDouble;

beforeEach(() => {
  bridge = installBridgeDouble();
  windowWidth(1280);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const settle = () => act(async () => {});
const banner = () => screen.queryByTestId("sync-banner");
const counts = (upload: number, download: number, waiting: number, pending: number) => ({
  plannedForUpload: upload,
  plannedForDownload: download,
  waitingForPeer: waiting,
  pendingFiles: pending,
});
const user = { email: "ana@example.org", userId: 30, globalNickname: "Ana", localStorageRoot: "/p", downloadPolicy: "", encryptionConfigured: true };

describe("sync banner counters", () => {
  it("keeps an event's counters over a later first answer", async () => {
    const answer = bridge.defer("get_sync_counts");
    renderInLayout(<SidebarContent />, { where: "sidebar" });
    expect(banner()).toBeNull();
    act(() => bridge.emit("sync_counts_changed", counts(0, 0, 2, 0)));
    expect(banner()?.textContent).toContain("Waiting for 2 items");
    await act(async () => answer.resolve(counts(0, 4, 0, 0)));
    expect(banner()?.textContent).toContain("Waiting for 2 items");
    expect(banner()?.getAttribute("data-icon")).toBe("clock");
  });

  it("shows the first answer until an event replaces it, and hides at zero", async () => {
    bridge.reply("get_sync_counts", counts(0, 4, 0, 0));
    renderInLayout(<SidebarContent />, { where: "sidebar" });
    await settle();
    expect(banner()?.textContent).toBe("Syncing 4 itemsReceiving 4 items");
    expect(banner()?.getAttribute("data-icon")).toBe("down");
    act(() => bridge.emit("sync_counts_changed", counts(0, 0, 0, 0)));
    expect(banner()).toBeNull();
  });

  it("stays hidden when the counters cannot be read, until the first event", async () => {
    bridge.fail("get_sync_counts", "database is locked");
    renderInLayout(<SidebarContent />, { where: "sidebar" });
    await settle();
    expect(banner()).toBeNull();
    act(() => bridge.emit("sync_counts_changed", counts(3, 0, 0, 0)));
    expect(banner()?.getAttribute("data-icon")).toBe("up");
  });
});

describe("side bar items", () => {
  it("lists the shared albums in list order and opens one; a cover-less album shows the album icon", async () => {
    const layout = renderInLayout(<SidebarContent />, {
      where: "sidebar",
      albums: [album(2, "Winter", { cover: "/c/w.jpg", coverThumbnail: "/c/w-t.jpg" }), album(1, "Summer")],
    });
    await settle();
    const items = [...document.querySelectorAll("[data-testid=sidebar] [data-album-id]")];
    expect(items.map((item) => item.textContent)).toEqual(["Winter", "Summer"]);
    expect(within(items[0] as HTMLElement).queryByTestId("album-placeholder")).toBeNull();
    expect(items[0]!.querySelector("img")).not.toBeNull();
    expect(within(items[1] as HTMLElement).queryByTestId("album-placeholder")).not.toBeNull();

    fireEvent.click(items[1]!);
    expect(layout.location()).toEqual({ page: "album-detail", albumId: 1 });
    expect(items[1]!.getAttribute("aria-current")).toBe("page");

    act(() => layout.setAlbums([album(1, "Summer"), album(5, "New")]));
    expect([...document.querySelectorAll("[data-testid=sidebar] [data-album-id]")].map((i) => i.textContent)).toEqual([
      "Summer",
      "New",
    ]);
  });

  it.each([
    { name: "with a nickname", settings: user, shown: "Ana", email: "ana@example.org" },
    { name: "without a nickname", settings: { ...user, globalNickname: null }, shown: "ana@example.org", email: null },
  ])("shows the user $name and leads to the settings", async ({ settings, shown, email }) => {
    bridge.reply("get_user_settings", settings);
    const layout = renderInLayout(<SidebarContent />, { where: "sidebar" });
    await settle();
    const item = screen.getByRole("button", { name: "Settings" });
    expect(within(item).getByTestId("user-name").textContent).toBe(shown);
    expect(within(item).queryByTestId("user-email")?.textContent ?? null).toBe(email);
    expect(within(item).getByText(shown[0]!.toUpperCase())).toBeTruthy();
    fireEvent.click(item);
    expect(layout.location()).toEqual({ page: "settings" });
    expect(item.getAttribute("aria-current")).toBe("page");
  });

  it("draws at first only the entries of a long list that the window can show, and every entry after the first frame", async () => {
    vi.stubGlobal("innerHeight", 480);
    const many = Array.from({ length: 40 }, (_, i) => album(i + 1, `Album ${i + 1}`));
    renderInLayout(<SidebarContent />, { where: "sidebar", albums: many });
    const entries = () => [...document.querySelectorAll("[data-testid=sidebar] [data-album-id]")].map((i) => i.textContent);
    expect(entries()).toEqual(many.slice(0, 10).map((a) => a.caption));
    await act(() => new Promise((resolve) => setTimeout(resolve, 300)));
    expect(entries()).toEqual(many.map((a) => a.caption));
  });

  it("has no user item when the settings cannot be read", async () => {
    bridge.fail("get_user_settings", "no account");
    renderInLayout(<SidebarContent />, { where: "sidebar" });
    await settle();
    expect(screen.queryByRole("button", { name: "Settings" })).toBeNull();
  });

  it("goes home from the Home item and opens the add-or-join dialog", async () => {
    const layout = renderInLayout(<SidebarContent />, { where: "sidebar", location: { page: "settings" } });
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Home" }));
    expect(layout.location()).toEqual({ page: "home" });
    fireEvent.click(screen.getByRole("button", { name: "Add or join album" }));
    expect(await screen.findByRole("dialog", { name: "Add or join an album" })).toBeTruthy();
  });

  it.each([
    { name: "administrator of 1 and 2", orgs: [[1, "admin"], [2, "admin"]], entry: false },
    { name: "member of 3", orgs: [[3, "member"]], entry: false },
    { name: "administrator of 3", orgs: [[1, "member"], [3, "admin"]], entry: true },
  ] as const)("import entry for an $name: $entry", async ({ orgs, entry }) => {
    bridge.reply(
      "list_organisations",
      orgs.map(([id, role]) => ({ id, name: `Org ${id}`, role, members: null })),
    );
    bridge.reply("get_user_settings", user);
    const opened: ImportFolderDialogProps[] = [];
    const ImportDialog = (props: ImportFolderDialogProps) => {
      if (props.open) opened.push(props);
      return null;
    };
    renderInLayout(<SidebarContent importDialog={ImportDialog} />, { where: "sidebar" });
    await settle();
    expect(bridge.callsOf("list_organisations")).toEqual([{ withMembers: false }]);
    const item = screen.queryByRole("button", { name: "Import a folder" });
    expect(item !== null).toBe(entry);
    if (item === null) return;
    fireEvent.click(item);
    expect(opened.at(-1)?.organisation.id).toBe(3);
    expect(opened.at(-1)?.encryptionConfigured).toBe(true);
  });
});
