import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AuthState } from "@/bridge/forms";
import { installBridgeDouble, type BridgeDouble } from "@/components/testing/bridge-double";
import { WithCatalogue } from "@/components/testing/catalogue";
import { App } from "@/App";
import { album, windowWidth } from "@/screens/testing/layout";
import { startSession, untilFirstAnswers } from "./session";

let bridge: BridgeDouble;

beforeEach(() => {
  bridge = installBridgeDouble();
  windowWidth(1280);
});
afterEach(() => cleanup());

const settle = () => act(async () => {});
const albums = [album(1, "Summer"), album(2, "Winter")];

describe("session started by the boot", () => {
  it("asks the auth state at once and the album list on its answer, before any root exists", async () => {
    const auth = bridge.defer("get_auth_state");
    bridge.reply("list_albums", albums);
    const session = startSession();
    expect(bridge.calls.map((call) => call.cmd)).toEqual(["get_auth_state"]);
    expect(session.state()).toEqual({ auth: "loading", albums: [] });

    auth.resolve("registered");
    await settle();
    expect(bridge.callsOf("list_albums")).toEqual([{ filters: { archive: false } }]);
    expect(session.state()).toEqual({ auth: "registered", albums });
  });

  it("a root drawn after the answers came draws the main layout with its albums in its first commit", async () => {
    bridge.reply("get_auth_state", "registered");
    bridge.reply("list_albums", albums);
    const session = startSession();
    await settle();
    // Every state the root element goes through, from its first commit on.
    const container = document.createElement("div");
    document.body.append(container);
    const seen: number[] = [];
    const observer = new MutationObserver(() => {
      seen.push(container.querySelectorAll("[data-screen=home] [data-album-id]").length);
    });
    observer.observe(container, { childList: true, subtree: true });
    render(
      <WithCatalogue>
        <App session={session} />
      </WithCatalogue>,
      { container },
    );
    await settle();
    observer.disconnect();
    expect(seen[0]).toBe(2);
    // The root asked nothing again.
    expect(bridge.callsOf("get_auth_state")).toHaveLength(1);
    expect(bridge.callsOf("list_albums")).toHaveLength(1);
  });

  it("follows the events that come before the root is drawn, and the root shows their outcome", async () => {
    let state: AuthState = "registered";
    bridge.answer("get_auth_state", () => state);
    let list = [albums[0]!];
    bridge.answer("list_albums", () => list);
    const session = startSession();
    await settle();
    list = albums;
    bridge.emit("album_list_changed", null);
    await settle();
    render(
      <WithCatalogue>
        <App session={session} />
      </WithCatalogue>,
    );
    await settle();
    expect(document.querySelectorAll("[data-screen=home] [data-album-id]")).toHaveLength(2);

    state = "not-auth";
    await act(async () => bridge.emit("auth_state_changed", null));
    expect(document.querySelector("[data-screen=sign-in]")).not.toBeNull();
  });
});

describe("session state", () => {
  it("is a new state only when an answer changes it", async () => {
    bridge.reply("get_auth_state", "registered");
    // Each answer a list of its own, as the program's answers are.
    bridge.answer("list_albums", () => [...albums]);
    const session = startSession();
    await settle();
    const states: unknown[] = [];
    session.subscribe((state) => states.push(state));
    const before = session.state();
    // The auth state asked again answers the same: nothing changes.
    bridge.emit("auth_state_changed", null);
    await settle();
    expect(session.state()).toBe(before);
    expect(states).toEqual([]);
    // A new list is a new state even when it holds the same albums.
    bridge.emit("album_list_changed", null);
    await settle();
    expect(states).toHaveLength(1);
    expect(session.state().albums).toEqual(albums);
  });
});

describe("session first answers", () => {
  // Whether `promise` has settled once every answer already given is taken.
  async function settledYet(promise: Promise<void>): Promise<boolean> {
    let done = false;
    void promise.then(() => (done = true));
    await settle();
    return done;
  }

  it.each([
    { name: "signed in: once the album list is applied", auth: "registered", list: "answer" },
    { name: "signed in: once the album list has failed", auth: "registered", list: "fail" },
    { name: "not signed in: with the auth state, nothing more asked", auth: "not-auth", list: null },
  ] as const)("come $name", async ({ auth, list }) => {
    const asked = bridge.defer("get_auth_state");
    const listed = bridge.defer("list_albums");
    const session = startSession();
    const first = session.firstAnswers();
    expect(await settledYet(first)).toBe(false);
    asked.resolve(auth);
    if (list === null) {
      expect(await settledYet(first)).toBe(true);
      expect(bridge.callsOf("list_albums")).toHaveLength(0);
      return;
    }
    expect(await settledYet(first)).toBe(false);
    if (list === "answer") listed.resolve(albums);
    else listed.reject(new Error("no database"));
    expect(await settledYet(first)).toBe(true);
    expect(session.state()).toEqual({ auth, albums: list === "answer" ? albums : [] });
  });

  it("are waited for by the boot no longer than its limit", async () => {
    vi.useFakeTimers();
    try {
      bridge.reply("get_auth_state", "registered");
      bridge.defer("list_albums");
      const session = startSession();
      let drawn = false;
      void untilFirstAnswers(session, 250).then(() => (drawn = true));
      await vi.advanceTimersByTimeAsync(249);
      expect(drawn).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(drawn).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it("let the boot go on as soon as they are in", async () => {
    bridge.reply("get_auth_state", "registered");
    bridge.reply("list_albums", albums);
    const session = startSession();
    await untilFirstAnswers(session, 60_000);
    expect(session.state()).toEqual({ auth: "registered", albums });
  });
});
