// @vitest-environment node
// The page's hard rules that a text search can hold: the engine is WebKitGTK
// (no Chromium-only APIs), the policy refuses run-time <style> elements and
// style text, other members' text is never HTML, only the bridge module
// touches the program's injected object or calls a command by its name, the
// shell and the screens never import the file that wires them, and two of the
// program's commands are not the page's to call.
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";

const src = path.resolve(import.meta.dirname, "../src");

// The shipped sources: neither tests nor the test support in testing/
// folders (where a double of the bridge's object is installed).
function pageSources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === "testing" ? [] : pageSources(full);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [full] : [];
  });
}

const rules: [string, RegExp, (file: string) => boolean][] = [
  ["requestIdleCallback (not in WebKitGTK)", /\brequestIdleCallback\b/, () => true],
  ["the scheduler API (not in WebKitGTK)", /\bscheduler\s*\.\s*(postTask|yield)\b/, () => true],
  ["Long Tasks (not in WebKitGTK)", /["']longtask["']|PerformanceLongTaskTiming/, () => true],
  ["dangerouslySetInnerHTML", /dangerouslySetInnerHTML/, () => true],
  ["innerHTML/outerHTML assignment", /\.(inner|outer)HTML\s*=|insertAdjacentHTML/, () => true],
  ["a <style> element made at run time", /createElement\(\s*["'`]style["'`]\s*\)/, () => true],
  ["style text set at run time", /setAttribute\(\s*["'`]style["'`]|\.style\.cssText\s*=/, () => true],
  ["a data: URL", /["'`]data:[a-z]+\//, () => true],
  // Commands of the program that the page never calls.
  ["create_new_window", /["'`]create_new_window["'`]/, () => true],
  ["refresh_account_info", /["'`]refresh_account_info["'`]/, () => true],
  // The page calls the program through the generated functions of
  // bridge/commands.ts, never by a command's name.
  ["invoke outside the bridge", /\binvoke\s*[<(]/, (file) => !file.startsWith(path.join(src, "bridge") + path.sep)],
  // Imports run one way: the shell and the screens are wired together by
  // src/screens.tsx, which neither imports.
  ["the shell importing a screen", /from\s+["'](@\/screens|\.\.\/screens)\b/, (file) => file.startsWith(path.join(src, "shell") + path.sep)],
  ["a screen importing the file that wires the screens", /from\s+["'](@\/screens|(\.\.\/)+screens)["']/, (file) => file.startsWith(path.join(src, "screens") + path.sep)],
  ["window.__VANTRO__ outside the bridge", /__VANTRO__/, (file) => !file.startsWith(path.join(src, "bridge") + path.sep)],
];

describe("page rules", () => {
  const files = pageSources(src);

  it("finds the page's sources", () => {
    expect(files.some((file) => file.endsWith(path.join("src", "App.tsx")))).toBe(true);
  });

  it.each(rules)("no %s", (_, pattern, applies) => {
    const offending = files.filter((file) => applies(file) && pattern.test(readFileSync(file, "utf8")));
    expect(offending.map((file) => path.relative(src, file))).toEqual([]);
  });
});
