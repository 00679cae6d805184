// The day-grouped grid as plain data: which photos share a row, how wide a
// tile is and how tall each row is estimated to be. The virtual list renders
// from this alone, so the grid's shape is decided here and tested as a table.

export type GridSize = "small" | "medium" | "large";

export const gridTargets: Record<GridSize, number> = { small: 128, medium: 192, large: 384 };
export const tileGap = 4;
export const dayGap = 24;
export const headerHeight = 32;
// Rows rendered beyond the visible ones, and rows whose thumbnails are
// decoded ahead, on each side.
export const overscanRows = 2;
export const prefetchRows = 30;

export interface DatedPhoto {
  captureTime: string | null;
}

export interface DayGroup<P> {
  // Local midnight of the capture day in ms; null for undated photos.
  day: number | null;
  photos: P[];
}

export interface RowDay<P> {
  day: number | null;
  header: boolean;
  photos: P[];
}

export interface GridRow<P> {
  key: string;
  days: RowDay<P>[];
  // Estimated: header (when the first day shows one) + tile + gap.
  height: number;
}

export interface GridLayout<P> {
  columns: number;
  tile: number;
  rows: GridRow<P>[];
}

/** Local midnight of the day a capture time falls on, or null without one. */
export function captureDay(captureTime: string | null): number | null {
  if (captureTime === null) return null;
  const time = new Date(captureTime);
  if (Number.isNaN(time.getTime())) return null;
  return new Date(time.getFullYear(), time.getMonth(), time.getDate()).getTime();
}

// Every time zone's offset is a multiple of 15 minutes, so local days
// begin on UTC quarter hours and all instants of one UTC quarter hour share
// their local day: one calendar computation per quarter hour instead of per
// photo (the layout of a million photos has to stay well under a second).
const quarterHour = 15 * 60 * 1000;

function dayFinder(): (captureTime: string | null) => number | null {
  const days = new Map<number, number>();
  return (captureTime) => {
    if (captureTime === null) return null;
    const time = Date.parse(captureTime);
    if (Number.isNaN(time)) return null;
    const quarter = Math.floor(time / quarterHour);
    let day = days.get(quarter);
    if (day === undefined) {
      day = captureDay(captureTime) as number;
      days.set(quarter, day);
    }
    return day;
  };
}

/** Neighbours of the same day (or neighbouring undated photos) form a group;
 * the same day appearing again further on opens a group of its own. */
export function groupByDay<P extends DatedPhoto>(photos: readonly P[]): DayGroup<P>[] {
  const groups: DayGroup<P>[] = [];
  const dayOf = dayFinder();
  let last: DayGroup<P> | undefined;
  for (const photo of photos) {
    const day = dayOf(photo.captureTime);
    if (last !== undefined && last.day === day) {
      last.photos.push(photo);
    } else {
      last = { day, photos: [photo] };
      groups.push(last);
    }
  }
  return groups;
}

export function gridColumns(width: number, target: number): number {
  return Math.max(1, Math.floor((width + tileGap) / (target + tileGap)));
}

export function tileEdge(width: number, columns: number): number {
  return Math.max(0, (width - (columns - 1) * tileGap) / columns);
}

function dayKey(day: number | null): string {
  return day === null ? "undated" : String(day);
}

/** Rows of the grid for a scroll area `width` pixels wide. */
export function layoutGrid<P extends DatedPhoto>(photos: readonly P[], width: number, size: GridSize): GridLayout<P> {
  const columns = gridColumns(width, gridTargets[size]);
  const tile = tileEdge(width, columns);
  const rows: GridRow<P>[] = [];
  const rowHeight = (header: boolean) => (header ? headerHeight : 0) + tile + tileGap;
  let filled = 0;
  let current: GridRow<P> | null = null;
  // The same day may come back apart from its first group (the back end's
  // order allows it in principle); its rows then need keys of their own.
  const groupsOfDay = new Map<number | null, number>();
  for (const group of groupByDay(photos)) {
    const n = group.photos.length;
    const seen = groupsOfDay.get(group.day) ?? 0;
    groupsOfDay.set(group.day, seen + 1);
    const suffix = seen === 0 ? "" : `#${seen}`;
    if (n > columns) {
      for (let first = 0; first < n; first += columns) {
        const header = first === 0;
        rows.push({
          key: `${dayKey(group.day)}-${first}${suffix}`,
          days: [{ day: group.day, header, photos: group.photos.slice(first, first + columns) }],
          height: rowHeight(header),
        });
      }
      current = null;
      filled = width;
      continue;
    }
    const w = n * tile + (n - 1) * tileGap;
    if (current !== null && filled + dayGap + w <= width) {
      current.days.push({ day: group.day, header: true, photos: group.photos });
      filled += dayGap + w;
    } else {
      current = {
        key: `${dayKey(group.day)}-0${suffix}`,
        days: [{ day: group.day, header: true, photos: group.photos }],
        height: rowHeight(true),
      };
      rows.push(current);
      filled = w;
    }
  }
  return { columns, tile, rows };
}

/** The thumbnails to decode ahead once rows `first` to `last` are rendered:
 * those of up to 30 rows after, then of up to 30 rows before (nearest first). */
export function prefetchList<P extends { thumbnail: string | null }>(
  rows: readonly GridRow<P>[],
  first: number,
  last: number,
): string[] {
  const order: number[] = [];
  for (let i = last + 1; i <= Math.min(rows.length - 1, last + prefetchRows); i += 1) order.push(i);
  for (let i = first - 1; i >= Math.max(0, first - prefetchRows); i -= 1) order.push(i);
  const paths: string[] = [];
  for (const index of order) {
    for (const day of rows[index]?.days ?? []) {
      for (const photo of day.photos) if (photo.thumbnail !== null) paths.push(photo.thumbnail);
    }
  }
  return paths;
}
