import { describe, expect, it } from "vitest";
import { english } from "@/components/testing/catalogue";
import { buildCatalogue } from "@/i18n";
import { lastSeenAgo, lastSeenText } from "./last-seen";

describe("lastSeenAgo", () => {
  it.each([
    [-30, { kind: "just-now" }],
    [0, { kind: "just-now" }],
    [59, { kind: "just-now" }],
    [59.999, { kind: "just-now" }],
    [60, { kind: "ago", amount: 1, unit: "minute" }],
    [61, { kind: "ago", amount: 1, unit: "minute" }],
    [119.9, { kind: "ago", amount: 1, unit: "minute" }],
    [120, { kind: "ago", amount: 2, unit: "minute" }],
    [3599, { kind: "ago", amount: 59, unit: "minute" }],
    [3600, { kind: "ago", amount: 1, unit: "hour" }],
    [61 * 60, { kind: "ago", amount: 1, unit: "hour" }],
    [7199, { kind: "ago", amount: 1, unit: "hour" }],
    [86_399, { kind: "ago", amount: 23, unit: "hour" }],
    [86_400, { kind: "ago", amount: 1, unit: "day" }],
    [25 * 3600, { kind: "ago", amount: 1, unit: "day" }],
    [2 * 86_400 - 1, { kind: "ago", amount: 1, unit: "day" }],
    [400 * 86_400, { kind: "ago", amount: 400, unit: "day" }],
  ] as const)("%s seconds", (seconds, expected) => {
    expect(lastSeenAgo(seconds)).toEqual(expected);
  });
});

describe("lastSeenText", () => {
  const now = Date.parse("2024-07-14T12:00:00Z");
  const before = (seconds: number) => new Date(now - seconds * 1000).toISOString();
  const french = buildCatalogue("fr", null);
  const dutch = buildCatalogue("nl", null);

  it.each([
    ["en-GB", english, 59, "Seen just now"],
    ["en-GB", english, 61 * 60, "Seen 1 hour ago"],
    ["en-GB", english, 25 * 3600, "Seen 1 day ago"],
    ["en-GB", english, 3 * 60 + 59, "Seen 3 minutes ago"],
    ["fr", french, 25 * 3600, "Vu il y a 1 jour"],
    ["fr", french, 10, "Vu à l'instant"],
    ["nl", dutch, 2 * 3600, "Gezien 2 uur geleden"],
  ] as const)("%s, %s seconds ago", (locale, t, seconds, expected) => {
    expect(lastSeenText(before(seconds), now, locale, t)?.replace(/\u00a0|\u202f/g, " ")).toBe(expected);
  });

  it("reads the service's offset form as well as UTC", () => {
    expect(lastSeenText("2024-07-14T13:30:00+02:00", now, "en-GB", english)).toBe("Seen 30 minutes ago");
  });

  it.each([null, "", "not a time"])("shows no line for %j", (value) => {
    expect(lastSeenText(value, now, "en-GB", english)).toBeNull();
  });
});
