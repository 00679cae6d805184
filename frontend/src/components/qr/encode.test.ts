import { describe, expect, it } from "vitest";
import { qrModules, type QrLevel } from "./encode";
import { modulePath } from "./qr-code-svg";
import references from "./reference-symbols.json";

// Symbols made by an independent, widely used encoder for the same text and
// level (same version choice, level raising and mask choice): numeric,
// alphanumeric and UTF-8 byte texts, the empty text, versions 1 to 8 (version
// information from 7 on, several error correction blocks of two lengths).
describe("qrModules against reference symbols", () => {
  it.each(references.map((r) => [r.text.slice(0, 40), r.level, r] as const))("%s (%s)", (_name, _level, reference) => {
    const rows = qrModules(reference.text, reference.level as QrLevel).map((row) => row.map((dark) => (dark ? "1" : "0")).join(""));
    expect(rows).toEqual(reference.rows);
  });
});

describe("qrModules", () => {
  it("raises the level while the text still fits the version it needs", () => {
    // One digit fits version 1 at every level: L is raised to H.
    expect(qrModules("0", "L")).toEqual(qrModules("0", "H"));
    // 41 digits fill version 1 at L only; at M they need version 2.
    const full = "7".repeat(41);
    expect(qrModules(full, "L")).toHaveLength(21);
    expect(qrModules(full, "M")).toHaveLength(25);
  });

  it.each([
    ["1".repeat(7089), "L", 177], // the numeric capacity of version 40-L
    ["A".repeat(4296), "L", 177],
    ["a".repeat(2953), "L", 177],
    ["a".repeat(2331), "M", 177],
  ] as const)("holds %#: up to the largest symbol", (text, level, size) => {
    expect(qrModules(text, level)).toHaveLength(size);
  });

  it.each([
    ["1".repeat(7090), "L"],
    ["a".repeat(2954), "L"],
    ["a".repeat(2332), "M"],
  ] as const)("refuses %#: a text longer than the largest symbol holds", (text, level) => {
    expect(() => qrModules(text, level)).toThrow(RangeError);
  });
});

describe("modulePath", () => {
  it.each([
    ["a lone module", [[false, true, false]], "M1 0h1v1H1z"],
    ["a run to the row's end", [[false, true, true]], "M1 0h2v1H1z"],
    ["a full row and a gap", [[true, true], [true, false]], "M0 0h2v1H0zM0 1h1v1H0z"],
    ["two runs in a row", [[true, false, true, true, false]], "M0 0h1v1H0zM2 0h2v1H2z"],
    ["no dark module", [[false, false]], ""],
  ])("%s", (_name, modules, path) => {
    expect(modulePath(modules)).toBe(path);
  });
});
