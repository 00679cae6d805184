import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AuthState } from "@/bridge/forms";
import { installBridgeDouble, type BridgeDouble } from "@/components/testing/bridge-double";
import { WithCatalogue } from "@/components/testing/catalogue";
import { App } from "./App";
import { album, windowWidth } from "./screens/testing/layout";

let bridge: BridgeDouble;

beforeEach(() => {
  bridge = installBridgeDouble();
  windowWidth(1280);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const settle = () => act(async () => {});
const homeCards = () => document.querySelectorAll("[data-screen=home] [data-album-id]").length;
const albums = [album(1, "Summer"), album(2, "Winter")];

async function showApp() {
  render(
    <WithCatalogue>
      <App />
    </WithCatalogue>,
  );
  await settle();
}

describe("root: the album list", () => {
  it("renders the home screen with its albums from the start when the list answers at once", async () => {
    bridge.reply("get_auth_state", "registered");
    bridge.reply("list_albums", albums);
    // The number of cards the home screen holds the first time it exists.
    const firstSeen: number[] = [];
    const observer = new MutationObserver(() => {
      if (firstSeen.length === 0 && document.querySelector("[data-screen=home]") !== null) firstSeen.push(homeCards());
    });
    observer.observe(document.body, { childList: true, subtree: true });
    await showApp();
    observer.disconnect();
    expect(firstSeen).toEqual([2]);
    expect(bridge.callsOf("list_albums")).toEqual([{ filters: { archive: false } }]);
  });

  it("shows the main layout without waiting for a list that does not answer", async () => {
    bridge.reply("get_auth_state", "registered");
    const list = bridge.defer("list_albums");
    await showApp();
    expect(document.querySelector("[data-screen=home]")).not.toBeNull();
    expect(homeCards()).toBe(0);
    await act(async () => list.resolve(albums));
    expect(homeCards()).toBe(2);
  });

  it("asks on becoming registered and on album_list_changed while registered, never while signed out", async () => {
    let state: AuthState = "registered";
    bridge.answer("get_auth_state", () => state);
    bridge.reply("list_albums", albums);
    const asked = () => bridge.callsOf("list_albums").length;
    await showApp();
    expect(asked()).toBe(1);

    await act(async () => bridge.emit("album_list_changed", null));
    expect(asked()).toBe(2);
    // Still registered: another auth event asks for nothing more.
    await act(async () => bridge.emit("auth_state_changed", null));
    expect(asked()).toBe(2);

    state = "not-auth";
    await act(async () => bridge.emit("auth_state_changed", null));
    expect(document.querySelector("[data-screen=sign-in]")).not.toBeNull();
    await act(async () => bridge.emit("album_list_changed", null));
    expect(asked()).toBe(2);

    state = "registered";
    await act(async () => bridge.emit("auth_state_changed", null));
    expect(asked()).toBe(3);
    expect(homeCards()).toBe(2);
  });

  it("shows the sign-in screen and asks for no list when the auth state cannot be read", async () => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.fail("get_auth_state", "Database locked");
    await showApp();
    expect(consoleError).toHaveBeenCalledWith("Unable to determine auth state", "Database locked");
    expect(document.querySelector("[data-screen=home]")).toBeNull();
    expect(document.querySelector("[data-screen=sign-in]")).not.toBeNull();
    expect(bridge.callsOf("list_albums")).toEqual([]);
  });
});
