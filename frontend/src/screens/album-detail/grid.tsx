// The virtual day-grouped grid: only the rows near the visible part exist,
// placed at their estimated offsets; the thumbnails of 30 rows on each side
// are handed to the image queue after every render.
import { useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState, useSyncExternalStore } from "react";
import type * as React from "react";
import type { AlbumPhoto } from "@/bridge/forms";
import { useImageQueue } from "@/components/image-queue";
import { useCatalogue } from "@/i18n";
import { usePageSettings } from "@/shell/page-settings";
import {
  dayGap,
  headerHeight,
  layoutGrid,
  overscanRows,
  prefetchList,
  tileGap,
  type GridSize,
  type PhotoSource,
  type RowDay,
} from "./layout";
import { useRowWindow } from "./row-window";
import { spacerHeight } from "./scroll-range";
import { useScrollHold } from "./scroll-hold";
import { Tile } from "./tile";

export interface PhotoGridProps {
  photos: readonly AlbumPhoto[] | PhotoSource<AlbumPhoto>;
  size: GridSize;
  selected: ReadonlySet<number>;
  dragging: ReadonlySet<number>;
  onTileClick: (photo: AlbumPhoto, event: React.MouseEvent) => void;
  onCheck: (photo: AlbumPhoto, shift: boolean) => void;
  onDragOut: (photo: AlbumPhoto) => void;
}

// The inner width of the scroll area, followed as it resizes.
function useInnerWidth(element: React.RefObject<HTMLDivElement | null>): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const node = element.current;
    if (node === null) return;
    setWidth(node.clientWidth);
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setWidth(node.clientWidth));
    observer.observe(node);
    return () => observer.disconnect();
  }, [element]);
  return width;
}

// Making a date format is far dearer than using one, and a header mounts with
// every row that scrolls in: one format per locale for the page's life.
const dayFormats = new Map<string, Intl.DateTimeFormat>();
function dayFormat(locale: string): Intl.DateTimeFormat {
  let format = dayFormats.get(locale);
  if (format === undefined) {
    format = new Intl.DateTimeFormat(locale, { dateStyle: "medium" });
    dayFormats.set(locale, format);
  }
  return format;
}

function DayHeader(props: { day: number | null }): React.JSX.Element {
  const t = useCatalogue();
  const { formattingLocale } = usePageSettings();
  const text = props.day === null ? t.albumDetail.undated : dayFormat(formattingLocale).format(props.day);
  return (
    <div className="text-muted-foreground flex items-end truncate pb-1 text-sm" style={{ height: headerHeight }}>
      <span className="truncate">{text}</span>
    </div>
  );
}

// How long the extra rows after a jump wait at most when no frame comes.
export const extraRowsFallbackMs = 100;

export function PhotoGrid(props: PhotoGridProps): React.JSX.Element {
  const scrollRef = useRef<HTMLDivElement>(null);
  const width = useInnerWidth(scrollRef);
  const layout = useMemo(() => layoutGrid(props.photos, width, props.size), [props.photos, width, props.size]);
  const { count, tile } = layout;
  const hold = useScrollHold(scrollRef);
  const { first, last, visibleFirst, visibleLast, base, layerTop, layer } = useRowWindow(
    scrollRef,
    layout.starts,
    count,
    overscanRows,
  );

  const queue = useImageQueue();
  // A fling moves the rows by several at a time and replaces them again a
  // few frames on: thumbnails prefetched around rows it passes would load
  // for nothing and slow its frames. After such a jump the prefetch waits
  // for the scroll to settle; rows that move one at a time prefetch at once.
  const settled = useSyncExternalStore(hold.subscribe, hold.settled);
  const prefetchedAround = useRef<number | null>(null);
  useEffect(() => {
    if (last < first) return;
    const before = prefetchedAround.current;
    if (before !== null && Math.abs(first - before) > overscanRows && hold.scrolling()) {
      // What was listed around the rows left behind is dropped too.
      queue.prefetch([]);
      hold.watchSettle();
      return;
    }
    prefetchedAround.current = first;
    queue.prefetch(prefetchList(layout, first, last));
  }, [queue, hold, layout, first, last, settled]);

  // Rows that jumped by more than the extra rows on each side: a fling,
  // whose tiles will most likely be gone a few frames on.
  const renderedFirst = useRef<number | null>(null);
  const jumped = renderedFirst.current !== null && Math.abs(first - renderedFirst.current) > overscanRows;
  // A jump brings a whole new set of rows in one frame. That frame makes the
  // rows on screen only (and keeps those of the window that are already
  // there, with their focus and hover); the extra rows on each side come in
  // a render of their own after it, so that neither frame makes them all.
  const [, addExtraRows] = useReducer((n: number) => n + 1, 0);
  const addingExtraRows = useRef(false);
  hold.jumping = jumped || addingExtraRows.current;
  const renderedRows = useRef<readonly number[]>([]);
  const shown: number[] = [];
  for (let index = first; index <= last; index += 1) {
    if (!jumped || (index >= visibleFirst && index <= visibleLast) || renderedRows.current.includes(index)) shown.push(index);
  }
  useLayoutEffect(() => {
    renderedFirst.current = first;
    renderedRows.current = shown;
    addingExtraRows.current = false;
  });
  useEffect(() => {
    if (!jumped) return;
    const cancel = () => {
      cancelAnimationFrame(frame);
      clearTimeout(fallback);
      clearTimeout(afterFrame);
    };
    const add = () => {
      cancel();
      addingExtraRows.current = true;
      addExtraRows();
    };
    // In a task of their own after the jump's frame: the frame's callbacks
    // run before it is drawn, a task they post after. A window that draws no
    // frames (a hidden one) gets them a moment later instead.
    let afterFrame: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      afterFrame = setTimeout(add, 0);
    });
    const fallback = setTimeout(add, extraRowsFallbackMs);
    return cancel;
  }, [jumped, first, last]);

  const anySelected = props.selected.size > 0;
  const renderTile = (photo: AlbumPhoto) => (
    <Tile
      key={photo.id}
      photo={photo}
      edge={tile}
      selected={props.selected.has(photo.id)}
      anySelected={anySelected}
      dragging={props.dragging.has(photo.id)}
      thumbnailOnly={props.size === "small"}
      onClick={props.onTileClick}
      onCheck={props.onCheck}
      onDragOut={props.onDragOut}
      hold={hold}
    />
  );
  const renderDay = (day: RowDay<AlbumPhoto>, index: number) => (
    <div key={index} className="flex shrink-0 flex-col">
      {day.header && <DayHeader day={day.day} />}
      <div className="flex" style={{ gap: tileGap }}>
        {day.photos.map(renderTile)}
      </div>
    </div>
  );

  const rows: React.JSX.Element[] = [];
  for (const index of shown) {
    const row = layout.row(index);
    const start = layout.starts[index] as number;
    const days = row.days;
    // A row of one day without its header (most rows of a day with more
    // photos than a row takes) holds its tiles itself: the same places with
    // two elements fewer to make, style and collect for every row a scroll
    // brings.
    const plain = days.length === 1 && !(days[0] as RowDay<AlbumPhoto>).header;
    rows.push(
      <div
        key={row.key}
        data-row-key={row.key}
        data-row-index={index}
        className="absolute left-0 top-0 flex w-full items-start"
        style={{ transform: `translateY(${start - base}px)`, height: row.height, gap: plain ? tileGap : dayGap }}
      >
        {plain ? (days[0] as RowDay<AlbumPhoto>).photos.map(renderTile) : days.map(renderDay)}
      </div>,
    );
  }

  return (
    // Scrolled by the compositor: an engine that would otherwise scroll the
    // area on the main thread (Chromium keeps such areas uncomposited for
    // sub-pixel text) draws every tile on screen again on every frame.
    <div ref={scrollRef} data-testid="photo-grid" className="h-full overflow-y-auto overflow-x-hidden will-change-scroll">
      <div className="relative w-full" style={{ height: spacerHeight(layout.starts[count] ?? 0) }}>
        <div ref={layer} className="absolute inset-x-0 top-0" style={{ transform: `translateY(${layerTop}px)` }}>
          {rows}
        </div>
      </div>
    </div>
  );
}
