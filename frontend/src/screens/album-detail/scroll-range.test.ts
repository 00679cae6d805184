import { describe, expect, it } from "vitest";
import { placedTop, scrollScale, spacerHeight } from "./scroll-range";

describe("scaled scroll range", () => {
  it.each([
    ["under the cap: one to one", 50_000, 800, 1_000_000, 1],
    ["exactly the cap", 1_000_000, 800, 1_000_000, 1],
    ["four times the cap", 4_000_000, 1000, 1_000_000, (4_000_000 - 1000) / (1_000_000 - 1000)],
  ])("%s", (_name, total, viewport, cap, scale) => {
    expect(scrollScale(total, viewport, cap)).toBeCloseTo(scale, 9);
    expect(spacerHeight(total, cap)).toBe(Math.min(total, cap));
  });

  it("maps the end of the scroll bar onto the last screen of the grid", () => {
    const total = 40_000_000;
    const viewport = 800;
    const cap = 15_000_000;
    const scale = scrollScale(total, viewport, cap);
    const bottom = (cap - viewport) * scale;
    expect(bottom).toBeCloseTo(total - viewport, 3);
    // The last row, 200 px high, lies inside the spacer and on screen.
    const lastStart = total - 200;
    const top = placedTop(lastStart, bottom, scale);
    const scrollTop = cap - viewport;
    expect(top - scrollTop).toBeCloseTo(viewport - 200, 3);
    expect(top + 200).toBeLessThanOrEqual(cap + 1e-6);
  });

  it("keeps rows where the virtual list puts them without scaling", () => {
    expect(placedTop(1234, 999, 1)).toBe(1234);
  });

  it("places a row at the top of the screen at its own offset", () => {
    const scale = 3;
    const offset = 9_000_000;
    expect(placedTop(offset, offset, scale)).toBe(offset / scale);
  });
});
