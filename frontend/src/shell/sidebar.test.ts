// @vitest-environment node
import { describe, expect, it } from "vitest";
import { isSidebarShortcut } from "./sidebar";

describe("side-bar shortcut", () => {
  it.each([
    [{ key: "b", ctrlKey: true, altKey: false, shiftKey: false }, true],
    [{ key: "B", ctrlKey: true, altKey: false, shiftKey: false }, true],
    [{ key: "b", ctrlKey: false, altKey: false, shiftKey: false }, false],
    [{ key: "b", ctrlKey: true, altKey: true, shiftKey: false }, false],
    [{ key: "b", ctrlKey: true, altKey: false, shiftKey: true }, false],
    [{ key: "n", ctrlKey: true, altKey: false, shiftKey: false }, false],
  ])("%o toggles: %s", (event, toggles) => {
    expect(isSidebarShortcut(event)).toBe(toggles);
  });
});
