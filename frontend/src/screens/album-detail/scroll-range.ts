// Very large albums: engines cap an element's height (near 33.5 million
// pixels in Chromium and WebKit), and a million photos at medium size need
// more. Past a cap of our own the scroll area gets a spacer of the cap's
// height, and its scroll position maps proportionally onto the grid's whole
// height: the scroll bar spans the whole album and every row is reachable.
// Below the cap the mapping is the identity.

// Well under every engine's limit.
export const maxScrollHeight = 15_000_000;

/** How many grid pixels one pixel of the scroll area stands for. */
export function scrollScale(total: number, viewport: number, cap: number = maxScrollHeight): number {
  if (total <= cap || cap <= viewport) return 1;
  return (total - viewport) / (cap - viewport);
}

/** The height of the scroll area's spacer. */
export function spacerHeight(total: number, cap: number = maxScrollHeight): number {
  return Math.min(total, cap);
}

/** Where a row that starts at `start` in the grid is placed in the spacer,
 * the grid being scrolled to `offset` (grid pixels). */
export function placedTop(start: number, offset: number, scale: number): number {
  return scale === 1 ? start : start - offset + offset / scale;
}
