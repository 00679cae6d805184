import { describe, expect, it } from "vitest";
import { baseRow, baseRowsApart, rowRange } from "./row-window";

// Ten rows of 100 px, the third and seventh 150 px (a header above).
const heights = [100, 100, 150, 100, 100, 100, 150, 100, 100, 100];
const starts = Float64Array.from([0, ...heights.map((_, i) => heights.slice(0, i + 1).reduce((a, b) => a + b, 0))]);

describe("rowRange", () => {
  it.each([
    // offset, viewport, overscan, expected
    [0, 250, 0, [0, 2]],
    [0, 200, 0, [0, 1]],
    [0, 201, 0, [0, 2]],
    [99, 2, 0, [0, 1]],
    [100, 100, 0, [1, 1]],
    [350, 300, 2, [1, 7]],
    [0, 250, 2, [0, 4]],
    // Past the end: the last screen.
    [5000, 300, 1, [6, 9]],
    [-50, 100, 0, [0, 0]],
    // Taller than the grid: every row.
    [0, 5000, 2, [0, 9]],
  ])("from %d over %d px with %d more each side: rows %j", (offset, viewport, overscan, expected) => {
    expect(rowRange(starts, heights.length, offset, viewport, overscan)).toEqual(expected);
  });

  it("has nothing to show without rows or height", () => {
    expect(rowRange(new Float64Array([0]), 0, 0, 500, 2)).toEqual([0, -1]);
    expect(rowRange(starts, heights.length, 0, 0, 2)).toEqual([0, -1]);
  });
});

describe("baseRow", () => {
  it("stays put while the first row moves within a block, and never lies below it", () => {
    const bases = Array.from({ length: 3 * baseRowsApart }, (_, first) => baseRow(first));
    expect(new Set(bases)).toEqual(new Set([0, baseRowsApart, 2 * baseRowsApart]));
    bases.forEach((base, first) => expect(first - base).toBeGreaterThanOrEqual(0));
    bases.forEach((base, first) => expect(first - base).toBeLessThan(baseRowsApart));
  });
});
