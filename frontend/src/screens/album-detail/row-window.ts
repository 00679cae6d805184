// Which rows of the grid exist: those on screen and `overscan` more on each
// side, found by halving over the rows' start offsets. The rows are placed in
// one layer whose offset follows the scroll; React renders only when the
// range of rows changes, and a scroll within the range moves the layer alone
// (a huge album's scaled scroll range moves its rows on every scroll).
import { useLayoutEffect, useReducer, useRef } from "react";
import type * as React from "react";
import { flushSync } from "react-dom";
import { placedTop, scrollScale } from "./scroll-range";

/** The first index whose row ends after `offset` (count when none). */
function rowAt(starts: Float64Array, count: number, offset: number): number {
  let low = 0;
  let high = count;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if ((starts[middle + 1] as number) <= offset) low = middle + 1;
    else high = middle;
  }
  return low;
}

/** The rows to render for a view of `viewport` grid pixels from `offset`:
 * [first, last], both included; [0, -1] when there is nothing to show. */
export function rowRange(
  starts: Float64Array,
  count: number,
  offset: number,
  viewport: number,
  overscan: number,
): [number, number] {
  if (count === 0 || viewport <= 0) return [0, -1];
  const top = Math.max(0, Math.min(offset, (starts[count] as number) - viewport));
  const first = Math.min(count - 1, rowAt(starts, count, top));
  // The last row that starts above the view's bottom edge.
  const bottom = top + viewport;
  let last = rowAt(starts, count, bottom);
  if (last >= count || (starts[last] as number) >= bottom) last -= 1;
  last = Math.max(first, last);
  return [Math.max(0, first - overscan), Math.min(count - 1, last + overscan)];
}

// Rows are placed against the start of a row at most this many rows above
// the first rendered one, taken at whole multiples: the base then moves once
// every 64 rows, not with every row a scroll brings. A moved base restyles,
// repaints and rasters every rendered row again (their offsets all change
// with it); kept, a row that stays keeps its offset. 64 rows of even the
// largest tiles stay within some tens of thousands of pixels, where an
// offset is still exact to far below a pixel.
export const baseRowsApart = 64;

/** The row whose start the rows are placed against when `first` is the
 * first rendered row. */
export function baseRow(first: number): number {
  return first - (first % baseRowsApart);
}

export interface RowWindow {
  first: number;
  last: number;
  // The rows on screen, without the extra ones on each side.
  visibleFirst: number;
  visibleLast: number;
  // Grid pixels per scroll-area pixel.
  scale: number;
  // Where the layer of rows lies in the spacer, and the grid offset of its top
  // (the start of the base row, at or above the first rendered row): a row
  // goes at its start minus `base`.
  layerTop: number;
  base: number;
  layer: React.RefObject<HTMLDivElement | null>;
}

export function useRowWindow(
  scrollArea: React.RefObject<HTMLDivElement | null>,
  starts: Float64Array,
  count: number,
  overscan: number,
): RowWindow {
  const [, render] = useReducer((n: number) => n + 1, 0);
  // The scroll position and height the handler last read, in scroll-area
  // pixels: kept outside React so that a scroll within the range renders
  // nothing.
  const seen = useRef({ scrollTop: 0, height: 0 });
  const layer = useRef<HTMLDivElement>(null);
  const total = (starts[count] as number | undefined) ?? 0;

  const windowAt = (scrollTop: number, height: number) => {
    const scale = scrollScale(total, height);
    const offset = scrollTop * scale;
    const [first, last] = rowRange(starts, count, offset, height, overscan);
    const [visibleFirst, visibleLast] = rowRange(starts, count, offset, height, 0);
    const base = last >= first ? (starts[baseRow(first)] as number) : 0;
    return { first, last, visibleFirst, visibleLast, scale, base, layerTop: placedTop(base, offset, scale) };
  };
  const current = windowAt(seen.current.scrollTop, seen.current.height);
  const shown = useRef(current);
  shown.current = current;

  useLayoutEffect(() => {
    const node = scrollArea.current;
    if (node === null) return;
    const read = (sync: boolean) => {
      seen.current = { scrollTop: node.scrollTop, height: node.clientHeight };
      const next = windowAt(seen.current.scrollTop, seen.current.height);
      const before = shown.current;
      if (next.first !== before.first || next.last !== before.last || next.scale !== before.scale) {
        // In the same frame as the scroll, or the rows would trail it.
        if (sync) flushSync(render);
        else render();
      } else if (next.layerTop !== before.layerTop && layer.current !== null) {
        layer.current.style.transform = `translateY(${next.layerTop}px)`;
        shown.current = next;
      }
    };
    read(false);
    const onScroll = () => read(true);
    node.addEventListener("scroll", onScroll, { passive: true });
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => read(false));
    observer?.observe(node);
    return () => {
      node.removeEventListener("scroll", onScroll);
      observer?.disconnect();
    };
    // windowAt reads the layout through starts and count.
  }, [scrollArea, starts, count, overscan]);

  return { ...current, layer };
}
