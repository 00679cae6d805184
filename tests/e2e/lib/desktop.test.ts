// The parts of desktop.ts that read what other programs wrote: gdbus's
// replies in GVariant text, the bus fakes' record of ShowItems calls, and
// xdotool's walk of a display where windows come and go.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { afterAll, describe, expect, inject, it } from "vitest";
import { fileManagerCalls, parseGVariantText, visibleWindows } from "./desktop";
import { buildDir } from "./instance";
import { startProcess } from "./processes";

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

describe("visibleWindows", () => {
  it("finds a window while other windows come and go on the display", async () => {
    const display = inject("display");
    const churn = startProcess("window churn", join(buildDir, "tests", "vantro_window_churn"), [], {
      env: { ...process.env, DISPLAY: display },
      stdio: ["pipe", "pipe", "inherit"],
    });
    try {
      const [shown] = await createInterface({ input: churn.child.stdout! })[Symbol.asyncIterator]().next().then((line) => [line.value as string]);
      // Each look meets windows going away; a walk that stopped at the first
      // X error would miss the one shown.
      for (let look = 0; look < 20; look += 1) expect(await visibleWindows(churn.pid, display)).toEqual([shown]);
    } finally {
      churn.child.stdin?.end();
      await churn.exited;
    }
  });
});
