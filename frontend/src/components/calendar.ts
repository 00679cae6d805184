// The date pickers' calendar as plain data: the weeks of a month (Monday
// first, as every language of the page has it), moving by days and months,
// and how a click changes a range. Dates are local midnights.

export interface DayRange {
  from: Date;
  to?: Date;
}

export const day = (year: number, month: number, date: number): Date => new Date(year, month, date);
export const monthOf = (date: Date): Date => day(date.getFullYear(), date.getMonth(), 1);
export const addDays = (date: Date, count: number): Date => day(date.getFullYear(), date.getMonth(), date.getDate() + count);
export const addMonths = (month: Date, count: number): Date => day(month.getFullYear(), month.getMonth() + count, 1);
export const sameDay = (a: Date | undefined, b: Date | undefined): boolean =>
  a !== undefined &&
  b !== undefined &&
  a.getFullYear() === b.getFullYear() &&
  a.getMonth() === b.getMonth() &&
  a.getDate() === b.getDate();
const dayNumber = (date: Date) => Date.UTC(date.getFullYear(), date.getMonth(), date.getDate()) / 86_400_000;
export const daysBetween = (from: Date, to: Date): number => dayNumber(to) - dayNumber(from);

// The month's weeks, Monday to Sunday, with the days of the neighbouring
// months that fill the first and last week.
export function monthWeeks(month: Date): Date[][] {
  const first = monthOf(month);
  const start = addDays(first, -((first.getDay() + 6) % 7));
  const weeks: Date[][] = [];
  for (let week = start; week.getMonth() === first.getMonth() || week <= first; week = addDays(week, 7)) {
    weeks.push(Array.from({ length: 7 }, (_, index) => addDays(week, index)));
  }
  return weeks;
}

// A click on `clicked` in a range picker: an empty range becomes that one
// day; clicking the only day of a one-day range empties it; a click on either
// end narrows the range to that day; before the start moves the start, after
// it moves the end.
export function clickRange(range: DayRange | undefined, clicked: Date): DayRange | undefined {
  if (range === undefined) return { from: clicked, to: clicked };
  const { from, to } = range;
  if (to === undefined) {
    if (clicked < from && !sameDay(clicked, from)) return { from: clicked, to: from };
    return { from, to: clicked };
  }
  if (sameDay(from, clicked) && sameDay(to, clicked)) return undefined;
  if (sameDay(from, clicked)) return { from, to: clicked };
  if (sameDay(to, clicked)) return { from: clicked, to: clicked };
  if (clicked < from) return { from: clicked, to };
  return { from, to: clicked };
}

// Whether a day lies within a range (ends included, in either order).
export function inRange(range: DayRange | undefined, date: Date): boolean {
  if (range === undefined) return false;
  const to = range.to ?? range.from;
  const [start, end] = range.from <= to ? [range.from, to] : [to, range.from];
  return daysBetween(start, date) >= 0 && daysBetween(date, end) >= 0;
}

// Where the keyboard's focus goes from `focused` on a key of the day grid,
// or null for a key the grid leaves alone.
export function movedFocus(focused: Date, key: string, shift: boolean): Date | null {
  switch (key) {
    case "ArrowLeft":
      return addDays(focused, -1);
    case "ArrowRight":
      return addDays(focused, 1);
    case "ArrowUp":
      return addDays(focused, -7);
    case "ArrowDown":
      return addDays(focused, 7);
    case "Home":
      return addDays(focused, -((focused.getDay() + 6) % 7));
    case "End":
      return addDays(focused, 6 - ((focused.getDay() + 6) % 7));
    case "PageUp":
    case "PageDown": {
      const months = (key === "PageUp" ? -1 : 1) * (shift ? 12 : 1);
      const target = addMonths(focused, months);
      const last = addDays(addMonths(target, 1), -1).getDate();
      return day(target.getFullYear(), target.getMonth(), Math.min(focused.getDate(), last));
    }
    default:
      return null;
  }
}
