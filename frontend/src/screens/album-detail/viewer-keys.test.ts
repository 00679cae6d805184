import { describe, expect, it } from "vitest";
import { viewerAction } from "./viewer-keys";

describe("viewer keys", () => {
  it.each<[string, boolean, string | null]>([
    ["Escape", false, "close"],
    ["ArrowLeft", false, "previous"],
    ["ArrowRight", false, "next"],
    ["c", true, "copy"],
    ["C", true, "copy"],
    ["c", false, null],
    ["i", false, "details"],
    ["+", false, "zoomIn"],
    ["=", false, "zoomIn"],
    // The web view's own page zoom.
    ["+", true, null],
    ["=", true, null],
    ["-", false, "zoomOut"],
    ["-", true, null],
    ["0", false, "reset"],
    ["0", true, null],
    ["x", false, null],
  ])("%s with Ctrl %s", (key, ctrl, action) => {
    expect(viewerAction({ key, ctrlKey: ctrl, metaKey: false, altKey: false })).toBe(action);
    expect(viewerAction({ key, ctrlKey: false, metaKey: ctrl, altKey: false })).toBe(action);
  });
});
