import { describe, expect, it } from "vitest";
import { between, bounded, centred, stepped, zoomedAt, type ZoomState } from "./zoom";

const limits = { min: 1, max: 8 };
const view = { width: 800, height: 600 };
// The content point (in unzoomed content pixels) drawn at a view point.
const contentAt = (state: ZoomState, px: number, py: number) => [(px - state.x) / state.scale, (py - state.y) / state.scale];

describe("zoom", () => {
  it.each([
    // [from, scale asked, at, scale reached]
    [{ x: 0, y: 0, scale: 1 }, 2, [200, 150], 2],
    [{ x: -100, y: -50, scale: 2 }, 3, [400, 300], 3],
    [{ x: 0, y: 0, scale: 1 }, 20, [10, 10], 8],
    [{ x: -700, y: -500, scale: 4 }, 0.2, [400, 300], 1],
  ])("from %j to %d at %j keeps the point under the pointer, within the limits", (from, scale, [px, py], reached) => {
    const to = zoomedAt(from, scale, px!, py!, view.width, view.height, limits);
    expect(to.scale).toBe(reached);
    if (reached === scale) {
      const [cx, cy] = contentAt(to, px!, py!);
      const [fx, fy] = contentAt(from, px!, py!);
      expect(cx).toBeCloseTo(fx!, 6);
      expect(cy).toBeCloseTo(fy!, 6);
    }
    // Never a gap at an edge.
    expect(to.x).toBeLessThanOrEqual(0);
    expect(to.y).toBeLessThanOrEqual(0);
    expect(to.x + view.width * to.scale).toBeGreaterThanOrEqual(view.width - 1e-9);
    expect(to.y + view.height * to.scale).toBeGreaterThanOrEqual(view.height - 1e-9);
  });

  it.each([
    [{ x: 50, y: 20, scale: 2 }, { x: 0, y: 0, scale: 2 }],
    [{ x: -2000, y: -2000, scale: 2 }, { x: -800, y: -600, scale: 2 }],
    [{ x: -10, y: -10, scale: 1 }, { x: 0, y: 0, scale: 1 }],
    [{ x: -300, y: -200, scale: 9 }, { x: -300, y: -200, scale: 8 }],
  ])("a pan to %j stays over the view: %j", (asked, expected) => {
    expect(bounded(asked, view.width, view.height, limits)).toEqual(expected);
  });

  it("centres at a scale, and a step in and out comes back", () => {
    expect(centred(2, view.width, view.height, limits)).toEqual({ x: -400, y: -300, scale: 2 });
    expect(centred(1, view.width, view.height, limits)).toEqual({ x: 0, y: 0, scale: 1 });
    expect(stepped(stepped(1.5, 0.5), -0.5)).toBeCloseTo(1.5, 12);
    expect(stepped(1, 0.5)).toBeCloseTo(1.6487, 4);
    expect(between({ x: 0, y: 0, scale: 1 }, { x: -100, y: -50, scale: 3 }, 0.5)).toEqual({ x: -50, y: -25, scale: 2 });
  });
});
