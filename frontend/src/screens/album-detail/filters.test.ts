import { describe, expect, it } from "vitest";
import { applyFilter, authorChoices, passes, pickerMonth, type PhotoFilter } from "./filters";

const at = (y: number, m: number, d: number, h = 12) => new Date(y, m - 1, d, h).toISOString();
const date = (y: number, m: number, d: number) => new Date(y, m - 1, d);

describe("a photo passes the filter", () => {
  const photo = { authorId: 7, captureTime: at(2024, 7, 14, 23) };
  it.each<[string, { authorId: number; captureTime: string | null }, PhotoFilter, boolean]>([
    ["no filter", photo, { authors: [], range: null }, true],
    ["its author chosen", photo, { authors: [3, 7], range: null }, true],
    ["another author chosen", photo, { authors: [3], range: null }, false],
    ["a range holding its day", photo, { authors: [], range: { from: date(2024, 7, 10), to: date(2024, 7, 20) } }, true],
    ["its day as the range's last day", photo, { authors: [], range: { from: date(2024, 7, 1), to: date(2024, 7, 14) } }, true],
    ["the ends in reverse order", photo, { authors: [], range: { from: date(2024, 7, 20), to: date(2024, 7, 14) } }, true],
    ["one end on its day", photo, { authors: [], range: { from: date(2024, 7, 14) } }, true],
    ["one end on the next day", photo, { authors: [], range: { from: date(2024, 7, 15) } }, false],
    ["a range ending the day before", photo, { authors: [], range: { from: date(2024, 7, 1), to: date(2024, 7, 13) } }, false],
    ["undated with a range", { authorId: 7, captureTime: null }, { authors: [], range: { from: date(2000, 1, 1), to: date(2100, 1, 1) } }, false],
    ["undated without a range", { authorId: 7, captureTime: null }, { authors: [7], range: null }, true],
    ["the right day but not the author", photo, { authors: [1], range: { from: date(2024, 7, 14) } }, false],
  ])("%s", (_name, p, filter, expected) => {
    expect(passes(p, filter)).toBe(expected);
  });

  it("keeps the back end's order", () => {
    const photos = [3, 1, 2].map((id) => ({ id, authorId: id, captureTime: null }));
    expect(applyFilter(photos, { authors: [2, 3], range: null }).map((p) => p.id)).toEqual([3, 2]);
  });
});

describe("author choices", () => {
  const photos = [
    { authorId: 2, authorNickname: "Élodie" },
    { authorId: 1, authorNickname: "zoë" },
    { authorId: 2, authorNickname: "Élodie" },
    { authorId: 9, authorNickname: null },
    { authorId: 3, authorNickname: "Anna" },
  ];
  it("lists each author once, sorted by display name in the locale's order", () => {
    const names = authorChoices(photos, (id) => `User ${id}`, "fr").map((a) => a.name);
    // Plain code-unit order would put "zoë" before "Élodie".
    expect(names).toEqual(["Anna", "Élodie", "User 9", "zoë"]);
  });
});

describe("the picker's first month", () => {
  it.each<[string, { from: Date; to?: Date } | null, Date]>([
    ["the month before today without a range", null, new Date(2025, 0, 1)],
    ["the month before the range's end", { from: date(2023, 3, 5), to: date(2023, 6, 1) }, new Date(2023, 4, 1)],
    ["the month before a lone start", { from: date(2023, 3, 5) }, new Date(2023, 1, 1)],
  ])("%s", (_name, range, expected) => {
    expect(pickerMonth(range, date(2025, 2, 14))).toEqual(expected);
  });
});
