// Test mode is what lets the journeys in, and only test mode: the program
// started in it takes a WebDriver session on its main view; an ordinary start
// (even with the "--automation" that WebDriver adds when it launches a
// browser itself) does not even serve the inspector that WebDriver attaches
// through.
import { describe, expect, it } from "vitest";
import { journey } from "../lib/journey";

const j = journey("0-test-mode");

describe("test mode", () => {
  it("an ordinary start refuses a WebDriver session, even with --automation", async () => {
    const ordinary = await j.start("ordinary", {
      testMode: false,
      attach: false,
      extraArgs: ["--automation"],
      programEnv: { VANTRO_TEST_FIRST_FRAME: "1" },
    });
    // WEBKIT_INSPECTOR_SERVER is set for it as for the others, but outside
    // test mode the program drops it before WebKit starts, and says so. A
    // test-mode program listens before its page's first frame: once this one
    // has drawn its frame, nothing is left to wait for, and nothing listens
    // that a WebDriver could attach through.
    expect(await ordinary.firstFrame()).toBe(true);
    expect(ordinary.logs()).toContain("WEBKIT_INSPECTOR_SERVER is ignored: remote inspection is for test mode only");
    expect(ordinary.inspectorListens()).toBe(false);
    expect(ordinary.program.ended()).toBe(false);
    expect(ordinary.logs()).not.toContain("automation session started");
    expect(await j.stop("ordinary")).toBe(0);
  });

  it("in test mode the session drives the main view with the page in it", async () => {
    const a = await j.start("a", { programEnv: { VANTRO_TEST_FIRST_FRAME: "1" } });
    // What the ordinary start's check relies on: the inspector listens by
    // the first frame.
    expect(await a.firstFrame()).toBe(true);
    expect(a.inspectorListens()).toBe(true);
    await a.pageReady();
    expect(a.logs()).toContain("an automation session started (test mode)");
    expect(await a.driver.url()).toBe("vantro-app://localhost/index.html");
    expect(await a.driver.execute<string>("return typeof window.__VANTRO__.invoke;")).toBe("function");
    expect(await j.stop("a")).toBe(0);
  });
});
