// The parts of desktop.ts that read what other programs wrote: gdbus's
// replies in GVariant text and the bus fakes' record of ShowItems calls.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { fileManagerCalls, parseGVariantText } from "./desktop";

describe("parseGVariantText", () => {
  it.each([
    ["the watcher's items", "(<[':1.5/org/ayatana/NotificationItem/main']>,)\n", [[":1.5/org/ayatana/NotificationItem/main"]]],
    ["an object path", "(<objectpath '/org/ayatana/NotificationItem/main/Menu'>,)\n", ["/org/ayatana/NotificationItem/main/Menu"]],
    ["no items", "(<@as []>,)", [[]]],
    [
      "a menu layout",
      "(uint32 7, (0, {'children-display': <'submenu'>}, [<(2, {'label': <'Open Vantro'>, 'visible': <true>}, @av [])>, " +
        "<(3, {'type': <'separator'>}, @av [])>, <(4, {'label': <\"Ouvrir l'album\">, 'enabled': <false>}, @av [])>]))\n",
      [
        7,
        [
          0,
          { "children-display": "submenu" },
          [
            [2, { label: "Open Vantro", visible: true }, []],
            [3, { type: "separator" }, []],
            [4, { label: "Ouvrir l'album", enabled: false }, []],
          ],
        ],
      ],
    ],
    ["escapes and numbers", `("a\\\\b\\u00e9\\n", byte 0x1f, -3, 1.5e3, int64 9007199254740991)`, ["a\\bé\n", 31, -3, 1500, 9007199254740991]],
    ["an empty dictionary and a trailing comma", "({}, [1, 2,])", [{}, [1, 2]]],
  ])("%s", (_, text, value) => {
    expect(parseGVariantText(text)).toEqual(value);
  });

  it.each([
    ["an unterminated string", "('open"],
    ["an unclosed tuple", "(1, 2"],
    ["trailing text", "(1,) (2,)"],
    ["an unknown word", "(nothing,)"],
  ])("refuses %s", (_, text) => {
    expect(() => parseGVariantText(text)).toThrow(/GVariant text/);
  });
});

describe("fileManagerCalls", () => {
  const folder = mkdtempSync(join(tmpdir(), "desktop-test-"));
  afterAll(() => rmSync(folder, { recursive: true, force: true }));

  it("is empty before the record file exists", async () => {
    expect(await fileManagerCalls(join(folder, "missing.jsonl"))).toEqual([]);
  });

  it("reads whole lines only: a line still being written waits for the next read", async () => {
    const record = join(folder, "calls.jsonl");
    writeFileSync(
      record,
      '{"startup_id":"","uris":["file:///home/a/logs/Vantro.log"]}\n{"startup_id":"x","uris":["file:///b"]}\n{"startup',
    );
    expect(await fileManagerCalls(record)).toEqual([
      { startup_id: "", uris: ["file:///home/a/logs/Vantro.log"] },
      { startup_id: "x", uris: ["file:///b"] },
    ]);
  });
});
