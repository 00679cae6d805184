import { describe, expect, it } from "vitest";
import { isoTime } from "./iso-time";

describe("isoTime", () => {
  it.each([
    "2024-07-14T10:23:45Z",
    "2024-07-14T10:23:45+02:00",
    "2024-07-14T00:00:00-09:30",
    "1970-01-01T00:00:00+00:00",
    "1969-12-31T23:59:59Z",
    "0100-03-01T12:00:00Z",
    "0099-03-01T12:00:00Z",
    "2024-02-29T12:00:00Z",
    "2023-02-29T12:00:00Z",
    "2024-04-31T12:00:00Z",
    "2024-13-01T12:00:00Z",
    "2024-07-14T24:00:00Z",
    "2024-07-14T10:60:00Z",
    "2024-07-14T10:23:45.250Z",
    "2024-07-14T10:23:45",
    "2024-07-14t10:23:45Z",
    "2024-07-14T10:23:45+2:00",
    "2024-07-14T10:23:45+02:60",
    "2024-07-14 10:23:45Z",
    "20x4-07-14T10:23:45Z",
    "",
    "not a time",
  ])("reads %j as Date.parse does", (text) => {
    expect(Object.is(isoTime(text), Date.parse(text))).toBe(true);
  });

  it("agrees with Date.parse over days, times and offsets in any order", () => {
    let seed = 7;
    const next = (limit: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % limit;
    };
    const pad = (value: number, width = 2) => String(value).padStart(width, "0");
    for (let i = 0; i < 5000; i += 1) {
      const zone = next(3) === 0 ? "Z" : `${next(2) === 0 ? "+" : "-"}${pad(next(15))}:${pad(next(4) * 15)}`;
      const text = `${pad(1900 + next(200), 4)}-${pad(1 + next(12))}-${pad(1 + next(31))}T${pad(next(24))}:${pad(next(60))}:${pad(next(60))}${zone}`;
      expect([text, isoTime(text)]).toEqual([text, Date.parse(text)]);
    }
  });
});
