// Test mode is what lets the journeys in, and only test mode: the program
// started in it takes a WebDriver session on its main view; an ordinary start
// (even with the "--automation" that WebDriver adds when it launches a
// browser itself) refuses one.
import { describe, expect, it } from "vitest";
import { journey } from "../lib/journey";

const j = journey("0-test-mode");

describe("test mode", () => {
  it("an ordinary start refuses a WebDriver session, even with --automation", async () => {
    const ordinary = await j.start("ordinary", { testMode: false, attach: false, extraArgs: ["--automation"] });
    // WebKit answers a program that allows no automation by never starting a
    // session: the driver's request stays unanswered (a test-mode program
    // answers within a second or two).
    await expect(ordinary.attach(5_000)).rejects.toThrow(/no answer within/);
    expect(ordinary.program.ended()).toBe(false);
    expect(ordinary.logs()).not.toContain("automation session started");
    expect(await j.stop("ordinary")).toBe(0);
  });

  it("in test mode the session drives the main view with the page in it", async () => {
    const a = await j.start("a");
    await a.pageReady();
    expect(a.logs()).toContain("an automation session started (test mode)");
    expect(await a.driver.url()).toBe("vantro-app://localhost/index.html");
    expect(await a.driver.execute<string>("return typeof window.__VANTRO__.invoke;")).toBe("function");
    expect(await j.stop("a")).toBe(0);
  });
});
