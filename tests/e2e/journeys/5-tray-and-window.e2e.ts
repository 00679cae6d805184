// Tray and window: closing A's window (as a window manager does) unmaps it
// and the program lives on in the tray; the tray menu shows its two items in
// A's language; "open" maps the window again where it was; "quit" ends the
// program with exit code 0.
import { describe, expect, it } from "vitest";
import { clickTray, closeWindow, trayMenu, visibleWindows } from "../lib/desktop";
import { waitFor } from "../lib/processes";
import { journey } from "../lib/journey";
import { signedInSession } from "../lib/people";
import { budgets } from "../lib/budgets";

const j = journey("5-tray-and-window");

describe("tray and window", () => {
  it("close hides, the tray opens again and quits with 0", async () => {
    const { a } = await signedInSession(j, "a");
    const pid = a.program.pid;
    await a.driver.waitFor("[data-screen=home]");

    const windows = await visibleWindows(pid, j.display);
    expect(windows).toHaveLength(1);
    const [window] = windows as [string];
    const before = await a.windowGeometry(window);

    await closeWindow(window, j.display);
    expect(await waitFor(async () => (await visibleWindows(pid, j.display)).length === 0, budgets.reactionMs)).toBe(true);
    expect(a.program.ended()).toBe(false);

    expect((await trayMenu(a.busAddress)).map((item) => item.label)).toEqual(["Open Vantro", "Quit"]);
    await clickTray(a.busAddress, "Open Vantro");
    expect(await waitFor(async () => (await visibleWindows(pid, j.display)).length === 1, budgets.reactionMs)).toBe(true);
    expect(await visibleWindows(pid, j.display)).toEqual([window]);
    expect(await a.windowGeometry(window)).toEqual(before);
    // The page lived on behind the closed window.
    await a.driver.waitFor("[data-screen=home]");

    await clickTray(a.busAddress, "Quit");
    expect(await a.program.exited).toBe(0);
  });
});
