import { describe, expect, it } from "vitest";
import { emptySelection, keepShown, rangeTo, selectedInOrder, toggle, type Selection } from "./selection";

const shown = [1, 2, 3, 4, 5, 6];
const ids = (selection: Selection) => [...selection.ids].sort((a, b) => a - b);

type Step = ["toggle" | "range", number];

function run(steps: Step[], visible: number[] = shown): Selection {
  return steps.reduce(
    (selection, [kind, id]) => (kind === "toggle" ? toggle(selection, id) : rangeTo(selection, id, visible)),
    emptySelection,
  );
}

describe("selection", () => {
  it.each<[string, Step[], number[]]>([
    ["a toggle adds, a second removes", [["toggle", 2], ["toggle", 2]], []],
    ["a range without anchor toggles the photo alone", [["range", 4]], [4]],
    ["a range forwards from the anchor", [["toggle", 2], ["range", 5]], [2, 3, 4, 5]],
    ["a range backwards from the anchor", [["toggle", 5], ["range", 2]], [2, 3, 4, 5]],
    ["a later range replaces the earlier one from the same anchor", [["toggle", 3], ["range", 6], ["range", 1]], [1, 2, 3]],
    [
      "a range after unticking unticks the whole range",
      [["toggle", 1], ["range", 6], ["toggle", 3], ["range", 5]],
      [1, 2, 6],
    ],
  ])("%s", (_name, steps, expected) => {
    expect(ids(run(steps))).toEqual(expected);
  });

  it("treats an anchor that is no longer shown as no anchor", () => {
    const anchored = toggle(emptySelection, 2);
    const after = rangeTo(anchored, 5, [1, 3, 4, 5, 6]);
    expect(ids(after)).toEqual([2, 5]);
    expect(after.anchor?.id).toBe(5);
  });

  it("only ranges over shown photos", () => {
    expect(ids(run([["toggle", 1], ["range", 6]], [1, 3, 6]))).toEqual([1, 3, 6]);
  });

  it("drops photos that are no longer shown and keeps the value when none was", () => {
    const selection = run([["toggle", 1], ["range", 4]]);
    expect(keepShown(selection, new Set(shown))).toBe(selection);
    const kept = keepShown(selection, new Set([2, 4, 6]));
    expect(ids(kept)).toEqual([2, 4]);
  });

  it("lists the selected photos in shown order", () => {
    const selection = run([["toggle", 5], ["toggle", 2]]);
    expect(selectedInOrder(selection, shown.map((id) => ({ id }))).map((p) => p.id)).toEqual([2, 5]);
  });
});
