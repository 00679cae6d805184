import { describe, expect, it } from "vitest";
import { clickRange, day, inRange, monthWeeks, movedFocus, type DayRange } from "./calendar";

const text = (date: Date | undefined) =>
  date === undefined ? "-" : `${date.getFullYear()}-${date.getMonth() + 1}-${date.getDate()}`;
const rangeText = (range: DayRange | undefined) => (range === undefined ? "none" : `${text(range.from)}..${text(range.to)}`);

describe("calendar", () => {
  it.each([
    // month, first day shown, last day shown, weeks
    [day(2024, 6, 1), "2024-7-1", "2024-8-4", 5], // July 2024 starts on a Monday
    [day(2024, 8, 1), "2024-8-26", "2024-10-6", 6], // September 2024 starts on a Sunday
    [day(2021, 1, 1), "2021-2-1", "2021-2-28", 4], // February 2021: exactly four weeks
    [day(2025, 2, 1), "2025-2-24", "2025-4-6", 6], // March 2025, across the clocks' change
  ])("lays out %s Monday first", (month, first, last, weeks) => {
    const shown = monthWeeks(month);
    expect(shown).toHaveLength(weeks);
    expect(text(shown[0]![0])).toBe(first);
    expect(text(shown.at(-1)!.at(-1))).toBe(last);
    for (const week of shown) expect(week.map((d) => d.getDay())).toEqual([1, 2, 3, 4, 5, 6, 0]);
  });

  const d = (n: number) => day(2024, 6, n);
  it.each<[DayRange | undefined, number, string]>([
    [undefined, 10, "2024-7-10..2024-7-10"],
    [{ from: d(10), to: d(10) }, 10, "none"],
    [{ from: d(10), to: d(10) }, 15, "2024-7-10..2024-7-15"],
    [{ from: d(10), to: d(10) }, 5, "2024-7-5..2024-7-10"],
    [{ from: d(10), to: d(20) }, 10, "2024-7-10..2024-7-10"],
    [{ from: d(10), to: d(20) }, 20, "2024-7-20..2024-7-20"],
    [{ from: d(10), to: d(20) }, 15, "2024-7-10..2024-7-15"],
    [{ from: d(10), to: d(20) }, 25, "2024-7-10..2024-7-25"],
    [{ from: d(10), to: d(20) }, 3, "2024-7-3..2024-7-20"],
    [{ from: d(10) }, 10, "2024-7-10..2024-7-10"],
    [{ from: d(10) }, 4, "2024-7-4..2024-7-10"],
    [{ from: d(10) }, 12, "2024-7-10..2024-7-12"],
  ])("a click on a range %j at day %d gives %s", (range, clicked, expected) => {
    expect(rangeText(clickRange(range, d(clicked)))).toBe(expected);
  });

  it("counts a range's ends in, either way round", () => {
    const range = { from: day(2024, 6, 20), to: day(2024, 6, 10) };
    expect([9, 10, 15, 20, 21].map((n) => inRange(range, d(n)))).toEqual([false, true, true, true, false]);
    expect([9, 10, 11].map((n) => inRange({ from: d(10) }, d(n)))).toEqual([false, true, false]);
    expect(inRange(undefined, d(10))).toBe(false);
  });

  it.each([
    ["ArrowLeft", false, "2024-7-31", "2024-7-30"],
    ["ArrowRight", false, "2024-7-31", "2024-8-1"],
    ["ArrowUp", false, "2024-7-3", "2024-6-26"],
    ["ArrowDown", false, "2024-7-31", "2024-8-7"],
    ["Home", false, "2024-7-31", "2024-7-29"],
    ["End", false, "2024-7-29", "2024-8-4"],
    ["PageUp", false, "2024-3-31", "2024-2-29"],
    ["PageDown", true, "2024-2-29", "2025-2-28"],
    ["PageDown", false, "2024-1-31", "2024-2-29"],
    ["a", false, "2024-7-31", "-"],
  ])("%s (shift %s) moves the focus from %s to %s", (key, shift, from, expected) => {
    const [y, m, n] = from.split("-").map(Number);
    const moved = movedFocus(day(y!, m! - 1, n!), key, shift);
    expect(text(moved ?? undefined)).toBe(expected);
  });
});
