import { afterEach, describe, expect, it } from "vitest";
import { captureDay, gridColumns, groupByDay, layoutGrid, prefetchList, tileEdge, type GridSize } from "./layout";

// A photo taken on a local calendar day (month 1-based) at noon, or undated.
function photo(id: number, day: [number, number, number] | null, thumbnail: string | null = `t${id}`) {
  const captureTime = day === null ? null : new Date(day[0], day[1] - 1, day[2], 12).toISOString();
  return { id, captureTime, thumbnail };
}

// `count` photos of one day, ids from `first`.
function day(first: number, count: number, date: [number, number, number] | null) {
  return Array.from({ length: count }, (_, i) => photo(first + i, date));
}

const d1: [number, number, number] = [2024, 7, 14];
const d2: [number, number, number] = [2024, 7, 13];
const d3: [number, number, number] = [2024, 7, 12];
const ms = (date: [number, number, number]) => new Date(date[0], date[1] - 1, date[2]).getTime();

describe("columns and tile edge", () => {
  it.each([
    [700, 192, 3, (700 - 8) / 3],
    [500, 128, 3, 164],
    [1280, 192, 6, (1280 - 20) / 6],
    [100, 384, 1, 100],
    [0, 192, 1, 0],
  ])("%d px at target %d: %d columns", (width, target, columns, tile) => {
    expect(gridColumns(width, target)).toBe(columns);
    expect(tileEdge(width, columns)).toBeCloseTo(tile, 6);
  });
});

describe("day groups", () => {
  it("merges only neighbours and keeps undated apart from dated days", () => {
    const photos = [...day(1, 2, d1), ...day(3, 1, null), ...day(4, 1, d2), ...day(5, 1, d1)];
    expect(groupByDay(photos).map((g) => [g.day, g.photos.map((p) => p.id)])).toEqual([
      [ms(d1), [1, 2]],
      [null, [3]],
      [ms(d2), [4]],
      [ms(d1), [5]],
    ]);
  });

  it("takes the local calendar day, not the UTC one", () => {
    const late = new Date(2024, 6, 14, 23, 59).toISOString();
    const early = new Date(2024, 6, 14, 0, 1).toISOString();
    expect(captureDay(late)).toBe(ms(d1));
    expect(captureDay(early)).toBe(ms(d1));
  });
});

describe("day groups in zones with daylight saving and odd offsets", () => {
  // The layout reuses the bounds of the last local day it found; around a
  // change of offset those bounds must still give each photo its own day.
  const zone = process.env.TZ;
  afterEach(() => {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  });

  it.each([
    ["Europe/Paris", "2024-03-30T12:00:00Z", "2024-04-01T00:00:00Z"],
    ["Europe/Paris", "2024-10-26T12:00:00Z", "2024-10-28T00:00:00Z"],
    ["America/Santiago", "2024-09-07T00:00:00Z", "2024-09-09T00:00:00Z"],
    ["Australia/Lord_Howe", "2024-04-06T00:00:00Z", "2024-04-08T00:00:00Z"],
    ["Asia/Kolkata", "2024-07-13T12:00:00Z", "2024-07-15T12:00:00Z"],
    ["Pacific/Chatham", "2024-04-06T00:00:00Z", "2024-04-08T00:00:00Z"],
  ])("%s from %s to %s, every 7 minutes, both directions", (tz, from, to) => {
    process.env.TZ = tz;
    const times: string[] = [];
    for (let t = Date.parse(from); t < Date.parse(to); t += 7 * 60 * 1000) times.push(new Date(t).toISOString());
    for (const order of [times, [...times].reverse()]) {
      const photos = order.map((captureTime, id) => ({ id, captureTime }));
      const expected = photos.map((p) => captureDay(p.captureTime));
      const found = groupByDay(photos).flatMap((g) => g.photos.map(() => g.day));
      expect(found).toEqual(expected);
      // And they are the local days, not the UTC ones, in a zone off UTC.
      expect(new Set(found).size).toBeGreaterThan(1);
    }
  });
});

type Shape = [string, boolean, number[]][][];

// Each row as its key and, per row day, [day key, header shown, photo ids].
function shape(photos: ReturnType<typeof photo>[], width: number, size: GridSize): Shape {
  return layoutGrid(photos, width, size).rows.map((row) =>
    [[row.key, false, []] as [string, boolean, number[]]].concat(
      row.days.map((d) => [d.day === null ? "undated" : String(d.day), d.header, d.photos.map((p) => p.id)]),
    ),
  );
}

describe("rows", () => {
  it.each<[string, ReturnType<typeof photo>[], number, GridSize, Shape]>([
    [
      "small days share a row while they fit (500 px, small)",
      [...day(1, 1, d1), ...day(2, 1, d2), ...day(3, 1, d3)],
      500,
      "small",
      [
        [[`${ms(d1)}-0`, false, []], [String(ms(d1)), true, [1]], [String(ms(d2)), true, [2]]],
        [[`${ms(d3)}-0`, false, []], [String(ms(d3)), true, [3]]],
      ],
    ],
    [
      "a day of 7 at 3 columns takes rows of 3, 3 and 1; the next day starts a new row",
      [...day(1, 7, d1), ...day(8, 1, d2)],
      700,
      "medium",
      [
        [[`${ms(d1)}-0`, false, []], [String(ms(d1)), true, [1, 2, 3]]],
        [[`${ms(d1)}-3`, false, []], [String(ms(d1)), false, [4, 5, 6]]],
        [[`${ms(d1)}-6`, false, []], [String(ms(d1)), false, [7]]],
        [[`${ms(d2)}-0`, false, []], [String(ms(d2)), true, [8]]],
      ],
    ],
    [
      "undated photos between dated days form their own group",
      [...day(1, 1, d1), ...day(2, 1, null), ...day(3, 1, d2)],
      700,
      "medium",
      [
        [[`${ms(d1)}-0`, false, []], [String(ms(d1)), true, [1]], ["undated", true, [2]]],
        [[`${ms(d2)}-0`, false, []], [String(ms(d2)), true, [3]]],
      ],
    ],
    [
      "a day filling the row exactly stands alone",
      [...day(1, 3, d1), ...day(4, 1, d2)],
      700,
      "medium",
      [
        [[`${ms(d1)}-0`, false, []], [String(ms(d1)), true, [1, 2, 3]]],
        [[`${ms(d2)}-0`, false, []], [String(ms(d2)), true, [4]]],
      ],
    ],
    [
      "a big undated group is cut into chunks keyed undated-<first index>",
      day(1, 5, null),
      500,
      "small",
      [
        [["undated-0", false, []], ["undated", true, [1, 2, 3]]],
        [["undated-3", false, []], ["undated", false, [4, 5]]],
      ],
    ],
  ])("%s", (_name, photos, width, size, expected) => {
    expect(shape(photos, width, size)).toEqual(expected);
  });

  it("estimates a row as header (when its first day shows one) + tile + gap", () => {
    const layout = layoutGrid([...day(1, 4, d1)], 500, "small");
    expect(layout.rows.map((row) => row.height)).toEqual([32 + 164 + 4, 164 + 4]);
    expect([...layout.starts]).toEqual([0, 200, 368]);
  });

  it("gives rows of a day that comes back apart keys of their own", () => {
    const layout = layoutGrid([...day(1, 3, d1), ...day(4, 3, d2), ...day(7, 3, d1)], 500, "small");
    const keys = layout.rows.map((row) => row.key);
    expect(new Set(keys).size).toBe(keys.length);
  });
});

describe("prefetch list", () => {
  // One photo per row: a day of 40 photos at one column (large, 300 px).
  const rows = layoutGrid(day(0, 40, d1), 300, "large").rows;

  it("lists up to 30 rows after the rendered ones, then up to 30 before, nearest first", () => {
    const list = prefetchList(rows, 5, 7);
    expect(list.slice(0, 30)).toEqual(Array.from({ length: 30 }, (_, i) => `t${8 + i}`));
    expect(list.slice(30)).toEqual(["t4", "t3", "t2", "t1", "t0"]);
  });

  it("stops at the ends and skips photos without thumbnail", () => {
    const sparse = layoutGrid([photo(0, d1), photo(1, d1, null), photo(2, d1), photo(3, d1)], 300, "large").rows;
    expect(prefetchList(sparse, 2, 3)).toEqual(["t0"]);
    expect(prefetchList(sparse, 0, 0)).toEqual(["t2", "t3"]);
  });
});
