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
  // The rows: how many, one row (made when asked), its key and its height.
  count: number;
  row(index: number): GridRow<P>;
  key(index: number): string;
  height(index: number): number;
  // Every row made at once (for a small album, or a test).
  readonly rows: GridRow<P>[];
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
// only when a photo falls outside them. It takes a capture time in ms (NaN
// without one).
function dayFinder(): (time: number) => number | null {
  let start = 0;
  let end = -1;
  return (time) => {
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

const timeOf = (captureTime: string | null): number => (captureTime === null ? NaN : Date.parse(captureTime));

/** Photos as the layout reads them: how many, each one's capture time in ms
 * (NaN without one), and a run of them as records. A list of records is one;
 * a store of columns (`PhotoList`) is another that makes records only for the
 * rows looked into. */
export interface PhotoSource<P> {
  readonly length: number;
  time(position: number): number;
  slice(from: number, to: number): P[];
}

function sourceOf<P extends DatedPhoto>(photos: readonly P[] | PhotoSource<P>): PhotoSource<P> {
  if (!Array.isArray(photos)) return photos as PhotoSource<P>;
  const list = photos as readonly P[];
  return {
    length: list.length,
    time: (position) => timeOf((list[position] as P).captureTime),
    slice: (from, to) => list.slice(from, to),
  };
}

/** Neighbours of the same day (or neighbouring undated photos) form a group;
 * the same day appearing again further on opens a group of its own. */
export function groupByDay<P extends DatedPhoto>(photos: readonly P[]): DayGroup<P>[] {
  const groups: DayGroup<P>[] = [];
  const dayOf = dayFinder();
  let last: DayGroup<P> | undefined;
  for (const photo of photos) {
    const day = dayOf(timeOf(photo.captureTime));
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

// The rows as columns. A million photos make some 180,000 rows, and only the
// rendered and prefetched ones are ever looked into, so the layout keeps per
// row only numbers (where its runs of photos start, its height, the parts of
// its key) and makes a row's object, and its photos' records, when asked;
// nothing keeps the records a row once made.
class Rows<P> {
  constructor(
    private readonly source: PhotoSource<P>,
    readonly count: number,
    // Per row: its first run, whether it shows a header (1) and its key's
    // offset in its day and the number of groups of that day before its own.
    private readonly firstRun: Int32Array,
    private readonly headerRow: Uint8Array,
    private readonly keyOffset: Int32Array,
    private readonly keySeen: Int32Array,
    // Per run of photos of one day: the day (NaN: undated), whether its header
    // shows, where it starts in the source; it ends where the next one starts.
    private readonly runDay: Float64Array,
    private readonly runHeader: Uint8Array,
    private readonly runFrom: Int32Array,
    readonly withHeader: number,
    readonly withoutHeader: number,
  ) {}

  height(row: number): number {
    return this.headerRow[row] === 1 ? this.withHeader : this.withoutHeader;
  }

  key(row: number): string {
    const day = this.runDay[this.firstRun[row] as number] as number;
    const seen = this.keySeen[row] as number;
    return `${dayKey(Number.isNaN(day) ? null : day)}-${this.keyOffset[row] as number}${seen === 0 ? "" : `#${seen}`}`;
  }

  row(index: number): GridRow<P> {
    const end = index + 1 < this.count ? (this.firstRun[index + 1] as number) : this.runFrom.length;
    const runs: [number | null, boolean, number, number][] = [];
    for (let run = this.firstRun[index] as number; run < end; run += 1) {
      const day = this.runDay[run] as number;
      const to = run + 1 < this.runFrom.length ? (this.runFrom[run + 1] as number) : this.source.length;
      runs.push([Number.isNaN(day) ? null : day, this.runHeader[run] === 1, this.runFrom[run] as number, to]);
    }
    const source = this.source;
    return {
      key: this.key(index),
      height: this.height(index),
      get days() {
        return runs.map(([day, header, from, to]) => ({ day, header, photos: source.slice(from, to) }));
      },
    };
  }
}

// The same array twice as long.
function grow<A extends Int32Array | Uint8Array | Float64Array>(array: A): A {
  const grown = new (array.constructor as new (length: number) => A)(2 * array.length);
  grown.set(array);
  return grown;
}

/** Rows of the grid for a scroll area `width` pixels wide. */
export function layoutGrid<P extends DatedPhoto>(
  photos: readonly P[] | PhotoSource<P>,
  width: number,
  size: GridSize,
): GridLayout<P> {
  const source = sourceOf(photos);
  const count = source.length;
  const columns = gridColumns(width, gridTargets[size]);
  const tile = tileEdge(width, columns);
  const withHeader = headerHeight + tile + tileGap;
  const withoutHeader = tile + tileGap;
  // Grown as rows and runs come, cut to size at the end.
  let firstRun = new Int32Array(64);
  let headerRow = new Uint8Array(64);
  let keyOffset = new Int32Array(64);
  let keySeen = new Int32Array(64);
  let runDay = new Float64Array(64);
  let runHeader = new Uint8Array(64);
  let runFrom = new Int32Array(64);
  let rowCount = 0;
  let runCount = 0;
  let filled = 0;
  // Whether the last row takes further days beside its own.
  let open = false;
  // The same day may come back apart from its first group (the back end's
  // order allows it in principle); its rows then need keys of their own.
  const groupsOfDay = new Map<number | null, number>();
  const dayOf = dayFinder();

  const addRow = (header: boolean, offset: number, seen: number) => {
    if (rowCount === firstRun.length) {
      firstRun = grow(firstRun);
      headerRow = grow(headerRow);
      keyOffset = grow(keyOffset);
      keySeen = grow(keySeen);
    }
    firstRun[rowCount] = runCount;
    headerRow[rowCount] = header ? 1 : 0;
    keyOffset[rowCount] = offset;
    keySeen[rowCount] = seen;
    rowCount += 1;
  };
  const addRun = (day: number | null, header: boolean, from: number) => {
    if (runCount === runDay.length) {
      runDay = grow(runDay);
      runHeader = grow(runHeader);
      runFrom = grow(runFrom);
    }
    runDay[runCount] = day ?? NaN;
    runHeader[runCount] = header ? 1 : 0;
    runFrom[runCount] = from;
    runCount += 1;
  };

  // Groups are runs of photos [from, to) of one day.
  const place = (day: number | null, start: number, end: number) => {
    const n = end - start;
    const seen = groupsOfDay.get(day) ?? 0;
    groupsOfDay.set(day, seen + 1);
    if (n > columns) {
      for (let first = 0; first < n; first += columns) {
        addRow(first === 0, first, seen);
        addRun(day, first === 0, start + first);
      }
      open = false;
      filled = width;
      return;
    }
    const w = n * tile + (n - 1) * tileGap;
    if (open && filled + dayGap + w <= width) {
      filled += dayGap + w;
    } else {
      addRow(true, 0, seen);
      open = true;
      filled = w;
    }
    addRun(day, true, start);
  };

  let groupDay: number | null = null;
  let groupStart = 0;
  for (let i = 0; i < count; i += 1) {
    const day = dayOf(source.time(i));
    if (i === 0) groupDay = day;
    else if (day !== groupDay) {
      place(groupDay, groupStart, i);
      groupDay = day;
      groupStart = i;
    }
  }
  if (count > 0) place(groupDay, groupStart, count);

  const table = new Rows(
    source,
    rowCount,
    firstRun.slice(0, rowCount),
    headerRow.slice(0, rowCount),
    keyOffset.slice(0, rowCount),
    keySeen.slice(0, rowCount),
    runDay.slice(0, runCount),
    runHeader.slice(0, runCount),
    runFrom.slice(0, runCount),
    withHeader,
    withoutHeader,
  );
  const starts = new Float64Array(rowCount + 1);
  for (let i = 0; i < rowCount; i += 1) starts[i + 1] = (starts[i] as number) + table.height(i);
  let rows: GridRow<P>[] | null = null;
  return {
    columns,
    tile,
    count: rowCount,
    row: (index) => table.row(index),
    key: (index) => table.key(index),
    height: (index) => table.height(index),
    get rows() {
      rows ??= Array.from({ length: rowCount }, (_, index) => table.row(index));
      return rows;
    },
    starts,
  };
}

/** The thumbnails to decode ahead once rows `first` to `last` are rendered:
 * those of up to 30 rows after, then of up to 30 rows before (nearest first). */
export function prefetchList<P extends { thumbnail: string | null }>(
  rows: readonly GridRow<P>[] | Pick<GridLayout<P>, "count" | "row">,
  first: number,
  last: number,
): string[] {
  const count = Array.isArray(rows) ? rows.length : (rows as GridLayout<P>).count;
  const rowAt = Array.isArray(rows)
    ? (index: number) => (rows as readonly GridRow<P>[])[index]
    : (index: number) => (rows as GridLayout<P>).row(index);
  const order: number[] = [];
  for (let i = last + 1; i <= Math.min(count - 1, last + prefetchRows); i += 1) order.push(i);
  for (let i = first - 1; i >= Math.max(0, first - prefetchRows); i -= 1) order.push(i);
  const paths: string[] = [];
  for (const index of order) {
    for (const day of rowAt(index)?.days ?? []) {
      for (const photo of day.photos) if (photo.thumbnail !== null) paths.push(photo.thumbnail);
    }
  }
  return paths;
}
