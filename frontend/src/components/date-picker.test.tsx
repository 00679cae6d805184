import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { DatePicker } from "./date-picker";
import type { DayRange } from "./calendar";

afterEach(cleanup);

function RangePicker(props: { locale?: string; onRange?: (range: DayRange | undefined) => void }) {
  const [range, setRange] = useState<DayRange | undefined>(undefined);
  return (
    <DatePicker
      mode="range"
      months={2}
      locale={props.locale ?? "en-GB"}
      defaultMonth={new Date(2024, 5, 1)}
      selected={range}
      onSelect={(next) => {
        setRange(next);
        props.onRange?.(next);
      }}
    />
  );
}

// By label, not by role: role queries with names are slow over two months.
const dayButton = (name: RegExp) => screen.getByLabelText(name, { selector: "button" });
const selectedDays = () =>
  [...document.querySelectorAll("[role=gridcell][aria-selected=true]")].map((cell) => cell.textContent);

describe("the date picker", () => {
  it("shows two months Monday first, and picks a range across them by clicks", () => {
    let last: DayRange | undefined;
    render(<RangePicker onRange={(range) => (last = range)} />);
    const [june, july] = screen.getAllByRole("grid");
    expect(june).toHaveProperty("ariaLabel", "June 2024");
    expect(july).toHaveProperty("ariaLabel", "July 2024");
    expect(within(june!).getAllByRole("columnheader").map((cell) => cell.textContent)).toEqual([
      "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun",
    ]);
    // 1 June 2024 is a Saturday: five empty cells before it.
    expect(within(june!).getAllByRole("row")[1]!.querySelectorAll("td:not([role])")).toHaveLength(5);

    fireEvent.click(dayButton(/^Thursday,? 27 June 2024$/));
    expect(selectedDays()).toEqual(["27"]);
    fireEvent.click(dayButton(/^Tuesday,? 2 July 2024$/));
    expect(selectedDays()).toEqual(["27", "28", "29", "30", "1", "2"]);
    expect([last?.from.getDate(), last?.to?.getDate()]).toEqual([27, 2]);
    // Before the start moves the start; the only day of a range empties it.
    fireEvent.click(dayButton(/^Tuesday,? 25 June 2024$/));
    expect(selectedDays()).toEqual(["25", "26", "27", "28", "29", "30", "1", "2"]);
    fireEvent.click(dayButton(/^Tuesday,? 25 June 2024$/));
    fireEvent.click(dayButton(/^Tuesday,? 25 June 2024$/));
    expect(selectedDays()).toEqual([]);
    expect(last).toBeUndefined();
  });

  it.each([
    ["fr", "juin 2024", "lun.", /^jeudi 27 juin 2024$/],
    ["nl", "juni 2024", "ma", /^donderdag 27 juni 2024$/],
  ])("names months, weekdays and days in %s", (locale, month, monday, day) => {
    render(<RangePicker locale={locale} />);
    const [june] = screen.getAllByRole("grid");
    expect(june).toHaveProperty("ariaLabel", month);
    expect(within(june!).getAllByRole("columnheader")[0]!.textContent).toBe(monday);
    expect(dayButton(day)).toBeTruthy();
  });

  it("moves the focus by keys across months, and picks with the focused button", () => {
    let picked: Date | undefined;
    render(
      <DatePicker
        mode="single"
        locale="en-GB"
        startMonth={new Date(2024, 0, 1)}
        endMonth={new Date(2024, 11, 1)}
        selected={new Date(2024, 5, 28)}
        onSelect={(day) => (picked = day)}
      />,
    );
    const focusable = () => within(screen.getByRole("grid")).getAllByRole("button").filter((button) => button.tabIndex === 0);
    expect(focusable().map((button) => button.ariaLabel)).toEqual([expect.stringMatching(/^Friday,? 28 June 2024$/)]);
    fireEvent.keyDown(screen.getByRole("grid"), { key: "ArrowDown" });
    expect(screen.getByRole("grid")).toHaveProperty("ariaLabel", "July 2024");
    expect(document.activeElement).toHaveProperty("ariaLabel", expect.stringMatching(/^Friday,? 5 July 2024$/));
    fireEvent.keyDown(screen.getByRole("grid"), { key: "End" });
    expect(document.activeElement).toHaveProperty("ariaLabel", expect.stringMatching(/^Sunday,? 7 July 2024$/));
    // Not past the last month.
    fireEvent.keyDown(screen.getByRole("grid"), { key: "PageDown", shiftKey: true });
    expect(document.activeElement).toHaveProperty("ariaLabel", expect.stringMatching(/^Sunday,? 7 July 2024$/));
    fireEvent.click(document.activeElement!);
    expect(picked?.getDate()).toBe(7);
    // The month and year lists hold the bounds' months and years only.
    const [months, years] = screen.getAllByRole("combobox") as HTMLSelectElement[];
    expect([...years!.options].map((option) => option.textContent)).toEqual(["2024"]);
    fireEvent.change(months!, { target: { value: "0" } });
    expect(screen.getByRole("grid")).toHaveProperty("ariaLabel", "January 2024");
    expect(screen.getByRole("button", { name: "Previous month" })).toHaveProperty("disabled", true);
  });
});
