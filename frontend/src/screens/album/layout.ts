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
  // Start offset of each row, and the total height last (rows.length + 1).
  starts: Float64Array;
}

/** Local midnight of the day a capture time falls on, or null without one. */
export function captureDay(captureTime: string | null): number | null {
  if (captureTime === null) return null;
  const time = new Date(captureTime);
  if (Number.isNaN(time.getTime())) return null;
  return new Date(time.getFullYear(), time.getMonth(), time.getDate()).getTime();
}

const dayMs = 24 * 60 * 60 * 1000;

// Photos come in order, so neighbours mostly fall on one local day: the
// finder keeps the bounds of the last day found and calls on the calendar
// only when a photo falls outside them.
function dayFinder(): (captureTime: string | null) => number | null {
  let start = 0;
  let end = -1;
  return (captureTime) => {
    if (captureTime === null) return null;
    const time = Date.parse(captureTime);
    if (Number.isNaN(time)) return null;
    if (time >= start && time < end) return start;
    const at = new Date(time);
    const year = at.getFullYear();
    const month = at.getMonth();
    const date = at.getDate();
    start = new Date(year, month, date).getTime();
    end = new Date(year, month, date + 1).getTime();
    // Out of the calendar's range: no bounds to reuse.
    if (!(end > start && end - start <= 2 * dayMs)) end = start;
    return start;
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

// A row of a day too big for one row. A million photos make some 180,000 of
// them, and only the rendered and prefetched ones are ever looked into, so
// the row keeps where its photos lie and makes its day list on first use:
// the layout allocates one object per row instead of six.
class ChunkRow<P> implements GridRow<P> {
  private made: RowDay<P>[] | null = null;

  constructor(
    readonly key: string,
    readonly height: number,
    private readonly source: readonly P[],
    private readonly day: number | null,
    private readonly header: boolean,
    private readonly from: number,
    private readonly to: number,
  ) {}

  get days(): RowDay<P>[] {
    this.made ??= [{ day: this.day, header: this.header, photos: this.source.slice(this.from, this.to) }];
    return this.made;
  }
}

/** Rows of the grid for a scroll area `width` pixels wide. */
export function layoutGrid<P extends DatedPhoto>(photos: readonly P[], width: number, size: GridSize): GridLayout<P> {
  const columns = gridColumns(width, gridTargets[size]);
  const tile = tileEdge(width, columns);
  const rows: GridRow<P>[] = [];
  const withHeader = headerHeight + tile + tileGap;
  const withoutHeader = tile + tileGap;
  let filled = 0;
  let current: GridRow<P> | null = null;
  // The same day may come back apart from its first group (the back end's
  // order allows it in principle); its rows then need keys of their own.
  const groupsOfDay = new Map<number | null, number>();
  const dayOf = dayFinder();

  // Groups are runs of photos [from, to) of one day, cut from the photos
  // themselves: no list per group is built only to be cut again.
  const place = (day: number | null, start: number, end: number) => {
    const n = end - start;
    const seen = groupsOfDay.get(day) ?? 0;
    groupsOfDay.set(day, seen + 1);
    const suffix = seen === 0 ? "" : `#${seen}`;
    const key = dayKey(day);
    if (n > columns) {
      for (let first = 0; first < n; first += columns) {
        const header = first === 0;
        const to = Math.min(end, start + first + columns);
        rows.push(new ChunkRow(`${key}-${first}${suffix}`, header ? withHeader : withoutHeader, photos, day, header, start + first, to));
      }
      current = null;
      filled = width;
      return;
    }
    const w = n * tile + (n - 1) * tileGap;
    const group = { day, header: true, photos: photos.slice(start, end) };
    if (current !== null && filled + dayGap + w <= width) {
      current.days.push(group);
      filled += dayGap + w;
    } else {
      current = { key: `${key}-0${suffix}`, days: [group], height: withHeader };
      rows.push(current);
      filled = w;
    }
  };

  let groupDay: number | null = null;
  let groupStart = 0;
  for (let i = 0; i < photos.length; i += 1) {
    const day = dayOf((photos[i] as P).captureTime);
    if (i === 0) groupDay = day;
    else if (day !== groupDay) {
      place(groupDay, groupStart, i);
      groupDay = day;
      groupStart = i;
    }
  }
  if (photos.length > 0) place(groupDay, groupStart, photos.length);

  const starts = new Float64Array(rows.length + 1);
  for (let i = 0; i < rows.length; i += 1) starts[i + 1] = (starts[i] as number) + (rows[i] as GridRow<P>).height;
  return { columns, tile, rows, starts };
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
