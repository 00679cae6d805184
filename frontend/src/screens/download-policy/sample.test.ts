import { describe, expect, it } from "vitest";
import { dayOf, initialSample, insertName, sampleSummary, withDay, withTime } from "./sample";

describe("the sample's time", () => {
  it.each<[string, string, string | null]>([
    ["five past nine without seconds gets :00", "09:05", "2024-07-14T09:05:00"],
    ["a time with seconds is kept", "09:05:07", "2024-07-14T09:05:07"],
    ["an emptied field changes nothing", "", null],
  ])("%s", (_, typed, expected) => {
    expect(withTime("2024-07-14T18:05:09", typed)).toBe(expected);
  });

  it("keeps the time when another day is picked", () => {
    expect(withDay("2024-07-14T09:05:00", new Date(2016, 1, 3))).toBe("2016-02-03T09:05:00");
  });

  it("reads the day part as a local day", () => {
    expect(dayOf("2024-07-14T18:05:09")).toEqual(new Date(2024, 6, 14));
    expect(dayOf("not a date")).toBeUndefined();
  });
});

describe("inserting a name", () => {
  it.each<[string, string, number, number, string, number]>([
    ["at the caret", "root/", 5, 5, "root/photo.date.year", 20],
    ["in place of a selected word", "root/ WORD /x", 6, 10, "root/ photo.date.year /x", 21],
    ["over a selection made backwards", "root/ WORD /x", 10, 6, "root/ photo.date.year /x", 21],
    ["into an empty script", "", 0, 0, "photo.date.year", 15],
  ])("%s", (_, text, start, end, expected, caret) => {
    expect(insertName(text, start, end, "photo.date.year")).toEqual({ text: expected, caret });
  });
});

it("summarises the sample on one line with the date's T as a space", () => {
  expect(sampleSummary(initialSample("Holidays"))).toBe("IMG_2041.jpg · Holidays · Camille · 2024-07-14 18:05:09");
});
