// The log viewer, from A's settings: the program's own start-up lines; a
// search narrows them; a search that matches nothing says so; the
// open-folder button reaches the file manager with the log file.
import { describe, expect, it } from "vitest";
import { fileManagerCalls } from "../lib/desktop";
import { journey } from "../lib/journey";
import { signedInSession } from "../lib/people";
import { waitFor } from "../lib/processes";
import { openSettings } from "../lib/screens";
import { budgets } from "../lib/budgets";

const j = journey("7-log-viewer");
const lines = "[data-screen=logs] [data-testid=log-lines]";

describe("log viewer", () => {
  it("shows the start-up lines, narrows them and opens the log folder", async () => {
    const { a } = await signedInSession(j, "a");
    const driver = a.driver;
    await openSettings(driver);
    await j.artifacts.shots(driver, "settings");
    await driver.clickText("View logs", "[data-screen=settings]");

    // The program's own start-up lines, as its log file has them.
    const all = await driver.waitUntil<string>(
      "the start-up lines",
      `const pre = document.querySelector(arguments[0] + " pre");
       return pre !== null && pre.textContent.includes("app_lib db version") ? pre.textContent : null;`,
      budgets.screenMs,
      lines,
    );
    expect(all).toContain("vantro_core::db::migrations migrating from db v 0");
    await j.artifacts.shots(driver, "logs");

    // Upper case finds lower-case lines: only those, in their order.
    await driver.type("[data-screen=logs] input[type=search]", "MIGRATING FROM");
    const narrowed = await driver.waitUntil<string>(
      "the narrowed lines",
      `const pre = document.querySelector(arguments[0] + " pre");
       return pre !== null && !pre.textContent.includes("db version") ? pre.textContent : null;`,
      budgets.screenMs,
      lines,
    );
    const kept = narrowed.split("\n").filter((line) => line !== "");
    const expected = all.split("\n").filter((line) => line.toLowerCase().includes("migrating from"));
    expect(kept).toEqual(expected);
    expect(kept.length).toBeGreaterThan(1);

    await driver.type("[data-screen=logs] input[type=search]", " nothing like this");
    await driver.waitFor(lines, "No line matches your search.");
    await j.artifacts.shots(driver, "logs-no-match");

    await driver.clickText("Open log folder", "[data-screen=logs]");
    expect(await waitFor(async () => (await fileManagerCalls(a.fileManagerRecord)).length > 0, budgets.reactionMs)).toBe(true);
    const calls = await fileManagerCalls(a.fileManagerRecord);
    expect(calls).toHaveLength(1);
    expect(calls[0]?.uris).toEqual([`file://${a.logFolder}/Vantro.log`]);
  });
});
