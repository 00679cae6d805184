// First start and sign-in by e-mail code: client A on a fresh HOME. The
// window is mapped; welcome turns to the QR code (the fake's device-link
// channel); "Create account", an address, the code from the fake's outbox
// typed into the six boxes; then the main layout with an empty grid.
import { describe, expect, it } from "vitest";
import { visibleWindows } from "../lib/desktop";
import { journey } from "../lib/journey";
import { withFake } from "../lib/people";
import { initSql } from "../lib/seed";
import { budgets } from "../lib/budgets";

const j = journey("1-first-start-sign-in");
const signIn = "[data-screen=sign-in]";

describe("first start and sign-in by e-mail code", () => {
  it("goes from the QR code to the main layout with an empty grid", async () => {
    const fake = await withFake(j);
    const a = await j.start("a", { initSql: initSql({ baseUrl: fake.baseUrl }) });
    const driver = a.driver;

    expect(await visibleWindows(a.program.pid, j.display)).toHaveLength(1);
    await a.pageReady();
    await driver.waitFor(`${signIn} [data-testid=signin-qr]`);
    await fake.waitFor({ method: "POST", path: "/link/create-channel", timeout_ms: budgets.reactionMs });
    await j.artifacts.shots(driver, "sign-in-qr");

    await driver.clickText("Create account", signIn);
    await driver.waitFor(`${signIn} h1`, "Create account");
    const address = "a@example.com";
    await driver.type(`${signIn} input[placeholder="name@example.com"]`, address);
    await j.artifacts.shots(driver, "sign-in-email");
    await driver.clickText("OK", signIn);
    await driver.waitFor(`${signIn} h1`, "Check your email");
    await j.artifacts.shots(driver, "sign-in-code");

    const code = (await fake.latestCode(address)) ?? "";
    expect(code).toMatch(/^\d{6}$/);
    // The six boxes are one input: the sixth digit submits.
    await driver.type(`${signIn} input[data-input-otp]`, code);

    await driver.waitFor("[data-screen=home]", undefined, budgets.startMs);
    expect(await driver.findAll("[data-screen=home] [data-album-id]")).toHaveLength(0);
    expect(await driver.findAll(signIn)).toHaveLength(0);
    await fake.waitFor({ method: "POST", path: "/user/create", timeout_ms: budgets.reactionMs });
    await j.artifacts.shots(driver, "home-empty");
  });
});
