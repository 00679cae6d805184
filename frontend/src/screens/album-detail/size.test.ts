import { describe, expect, it } from "vitest";
import { buildCatalogue } from "@/i18n";
import { formatSize } from "./size";

const units = {
  en: buildCatalogue("en", null).photoDetails.sizeUnits,
  fr: buildCatalogue("fr", null).photoDetails.sizeUnits,
  nl: buildCatalogue("nl", null).photoDetails.sizeUnits,
};
const locale = { en: "en-GB", fr: "fr", nl: "nl" } as const;

describe("formatSize", () => {
  it.each<["en" | "fr" | "nl", number, string]>([
    ["en", 0, `0\u00a0${units.en[0]}`],
    ["en", 1023, `1023\u00a0${units.en[0]}`],
    ["en", 1024, `1.0\u00a0${units.en[1]}`],
    ["en", 1536, `1.5\u00a0${units.en[1]}`],
    ["en", 1048575, `1,024.0\u00a0${units.en[1]}`],
    ["en", 5 * 1024 ** 3, `5.0\u00a0${units.en[3]}`],
    ["en", 2048 * 1024 ** 3, `2,048.0\u00a0${units.en[3]}`],
    ["fr", 1536, `1,5\u00a0${units.fr[1]}`],
    ["fr", 3.25 * 1024 ** 2, `3,3\u00a0${units.fr[2]}`],
    ["nl", 1536, `1,5\u00a0${units.nl[1]}`],
    ["nl", 999, `999\u00a0${units.nl[0]}`],
  ])("%s %d", (language, bytes, expected) => {
    expect(formatSize(bytes, units[language], locale[language])).toBe(expected);
  });
});
