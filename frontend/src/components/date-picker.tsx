// The page's date pickers: months of day buttons in the calendar locale,
// Monday first, either picking one day (with month and year lists between
// two bounds) or a range over several months side by side. The keyboard
// moves through the days as in any grid (arrows, Home, End, Page Up and
// Down, with Shift by years); Enter or Space picks.
import { useEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { ChevronLeftIcon, ChevronRightIcon } from "lucide-react";
import { cn } from "@/components/ui/utils";
import {
  addMonths,
  clickRange,
  inRange,
  monthOf,
  monthWeeks,
  movedFocus,
  sameDay,
  type DayRange,
} from "./calendar";


interface Common {
  // The Intl locale of month and weekday names.
  locale: string;
  defaultMonth?: Date;
  className?: string;
  style?: CSSProperties;
}

export type DatePickerProps = Common &
  (
    | {
        mode: "single";
        selected?: Date;
        // Picking the selected day again gives undefined.
        onSelect: (day: Date | undefined) => void;
        // The first and last months that can be shown, chosen from lists.
        startMonth: Date;
        endMonth: Date;
      }
    | {
        mode: "range";
        months: number;
        selected?: DayRange;
        onSelect: (range: DayRange | undefined) => void;
      }
  );

// Names of one locale, made once: making a format is dear.
const namesByLocale = new Map<string, ReturnType<typeof makeNames>>();
function makeNames(locale: string) {
  const caption = new Intl.DateTimeFormat(locale, { month: "long", year: "numeric" });
  const full = new Intl.DateTimeFormat(locale, { weekday: "long", day: "numeric", month: "long", year: "numeric" });
  const month = new Intl.DateTimeFormat(locale, { month: "long" });
  const weekdayShort = new Intl.DateTimeFormat(locale, { weekday: "short" });
  const weekdayLong = new Intl.DateTimeFormat(locale, { weekday: "long" });
  // 1 January 2024 was a Monday.
  const week = Array.from({ length: 7 }, (_, index) => new Date(2024, 0, 1 + index));
  return {
    caption: (date: Date) => caption.format(date),
    full: (date: Date) => full.format(date),
    months: Array.from({ length: 12 }, (_, index) => month.format(new Date(2024, index, 1))),
    weekdays: week.map((date) => ({ short: weekdayShort.format(date), long: weekdayLong.format(date) })),
  };
}
function names(locale: string) {
  let found = namesByLocale.get(locale);
  if (found === undefined) {
    found = makeNames(locale);
    namesByLocale.set(locale, found);
  }
  return found;
}

const navButton =
  "inline-flex size-8 items-center justify-center rounded-md hover:bg-accent hover:text-accent-foreground disabled:pointer-events-none disabled:opacity-50 [&_svg]:size-4";
const listBox = "h-8 min-w-0 rounded-md border bg-background px-1 text-xs";

export function DatePicker(props: DatePickerProps): React.JSX.Element {
  const text = names(props.locale);
  const months = props.mode === "range" ? props.months : 1;
  const bounds = props.mode === "single" ? { first: monthOf(props.startMonth), last: monthOf(props.endMonth) } : null;
  const within = (month: Date) => {
    if (bounds === null) return month;
    if (month < bounds.first) return bounds.first;
    return month > bounds.last ? bounds.last : month;
  };
  const selectedDay = props.mode === "single" ? props.selected : props.selected?.from;
  const [month, setMonth] = useState(() => within(monthOf(props.defaultMonth ?? selectedDay ?? new Date())));
  const [focused, setFocused] = useState<Date>(() => {
    const start = selectedDay ?? new Date();
    const shown = monthOf(start).getTime() === month.getTime();
    return shown ? start : month;
  });
  // Set by a key, so that the focus follows the day it moved to.
  const moveFocus = useRef(false);
  const grids = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!moveFocus.current) return;
    moveFocus.current = false;
    grids.current?.querySelector<HTMLButtonElement>("button[tabindex='0']")?.focus();
  });

  const lastShown = addMonths(month, months - 1);
  const canGoBack = bounds === null || month > bounds.first;
  const canGoOn = bounds === null || lastShown < bounds.last;
  const shownMonths = useMemo(() => Array.from({ length: months }, (_, index) => addMonths(month, index)), [month, months]);
  const showMonth = (next: Date) => setMonth(within(monthOf(next)));

  const pick = (date: Date) => {
    setFocused(date);
    if (props.mode === "single") props.onSelect(sameDay(props.selected, date) ? undefined : date);
    else props.onSelect(clickRange(props.selected, date));
  };
  const onKey = (event: React.KeyboardEvent) => {
    const next = movedFocus(focused, event.key, event.shiftKey);
    if (next === null) return;
    event.preventDefault();
    const target = monthOf(next);
    if (bounds !== null && (target < bounds.first || target > bounds.last)) return;
    if (target < month) showMonth(target);
    else if (target > lastShown) showMonth(addMonths(target, -(months - 1)));
    setFocused(next);
    moveFocus.current = true;
  };
  // The focusable day: the focused one when it is shown, else the first shown.
  const focusShown = shownMonths.some((shown) => shown.getTime() === monthOf(focused).getTime());
  const tabDay = focusShown ? focused : month;

  const caption = (shown: Date) => {
    if (bounds === null) return <span className="text-sm font-medium">{text.caption(shown)}</span>;
    const years = Array.from(
      { length: bounds.last.getFullYear() - bounds.first.getFullYear() + 1 },
      (_, index) => bounds.first.getFullYear() + index,
    );
    return (
      <span className="flex gap-1">
        <select
          aria-label={text.caption(shown)}
          className={listBox}
          value={shown.getMonth()}
          onChange={(event) => showMonth(new Date(shown.getFullYear(), Number(event.target.value), 1))}
        >
          {text.months.map((name, index) => (
            <option
              key={name}
              value={index}
              disabled={!(new Date(shown.getFullYear(), index, 1) >= bounds.first && new Date(shown.getFullYear(), index, 1) <= bounds.last)}
            >
              {name}
            </option>
          ))}
        </select>
        <select
          aria-label={String(shown.getFullYear())}
          className={listBox}
          value={shown.getFullYear()}
          onChange={(event) => showMonth(new Date(Number(event.target.value), shown.getMonth(), 1))}
        >
          {years.map((year) => (
            <option key={year} value={year}>
              {year}
            </option>
          ))}
        </select>
      </span>
    );
  };

  const today = new Date();
  return (
    <div className={cn("flex flex-col gap-2 text-sm", props.className)} style={props.style} data-slot="date-picker">
      <div ref={grids} className="flex gap-4">
        {shownMonths.map((shown, index) => (
          <div key={shown.getTime()} className="flex flex-col items-center gap-2">
            <div className="flex h-8 w-full items-center justify-between gap-1">
              {index === 0 ? (
                <button type="button" className={navButton} aria-label="Previous month" disabled={!canGoBack} onClick={() => showMonth(addMonths(month, -1))}>
                  <ChevronLeftIcon />
                </button>
              ) : (
                <span className="size-8" />
              )}
              {caption(shown)}
              {index === months - 1 ? (
                <button type="button" className={navButton} aria-label="Next month" disabled={!canGoOn} onClick={() => showMonth(addMonths(month, 1))}>
                  <ChevronRightIcon />
                </button>
              ) : (
                <span className="size-8" />
              )}
            </div>
            <table role="grid" aria-label={text.caption(shown)} className="border-collapse" onKeyDown={onKey}>
              <thead>
                <tr>
                  {text.weekdays.map((weekday) => (
                    <th key={weekday.long} scope="col" abbr={weekday.long} className="text-muted-foreground size-8 text-xs font-normal">
                      {weekday.short}
                    </th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {monthWeeks(shown).map((week) => (
                  <tr key={week[0]!.getTime()}>
                    {week.map((date) => {
                      if (date.getMonth() !== shown.getMonth()) return <td key={date.getTime()} className="size-8" />;
                      const range = props.mode === "range" ? props.selected : undefined;
                      const end = range !== undefined && (sameDay(range.from, date) || sameDay(range.to, date));
                      const middle = !end && inRange(range, date);
                      const selected = props.mode === "single" ? sameDay(props.selected, date) : end || middle;
                      return (
                        <td
                          key={date.getTime()}
                          role="gridcell"
                          aria-selected={selected}
                          className={cn("size-8 p-0 text-center", middle && "bg-primary/15")}
                        >
                          <button
                            type="button"
                            tabIndex={sameDay(date, tabDay) ? 0 : -1}
                            aria-label={text.full(date)}
                            aria-current={sameDay(date, today) ? "date" : undefined}
                            className={cn(
                              "focus-visible:ring-ring/50 size-8 rounded-md outline-none focus-visible:ring-[3px]",
                              selected && !middle ? "bg-primary text-primary-foreground" : "hover:bg-accent hover:text-accent-foreground",
                              sameDay(date, today) && !selected && "font-semibold text-primary",
                            )}
                            onClick={() => pick(date)}
                          >
                            {date.getDate()}
                          </button>
                        </td>
                      );
                    })}
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        ))}
      </div>
    </div>
  );
}
