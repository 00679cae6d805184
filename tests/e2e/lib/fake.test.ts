// fake.ts and seed.ts against the built fake: what the journeys rely on.
import { afterEach, describe, expect, it } from "vitest";
import { startFake, type Fake } from "./fake.ts";
import { initSql, sqlText } from "./seed.ts";
import { budgets } from "./budgets";

let running: Fake | undefined;

afterEach(async () => {
  await running?.stop();
  running = undefined;
});

// A poll as a program signed in with this token sends it.
async function poll(fake: Fake, token: string): Promise<number> {
  const answer = await fetch(`${fake.baseUrl}notifications/user`, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
    body: JSON.stringify({ since: 0 }),
  });
  await answer.arrayBuffer();
  return answer.status;
}

describe("fake", () => {
  it("serves a seeded user's polls, logs them as that user and ends with exit code 0", async () => {
    const fake = (running = await startFake({ firstOrganisationId: 3 }));
    expect(fake.baseUrl).toBe(`http://127.0.0.1:${fake.port}/`);

    const user = await fake.createUser({ email: "b@example.org", edition: null });
    expect(user.device_token).toMatch(/^[0-9a-f]{64}$/);
    expect(await fake.findUser("b@example.org")).toEqual({
      user_id: user.user_id,
      email: "b@example.org",
      master_group_id: user.master_group_id,
      edition: null,
    });
    expect(await fake.findUser("nobody@example.org")).toBeNull();
    expect(await fake.createOrganisation({ name: "First" })).toEqual({ id: 3 });

    const since = await fake.logPosition();
    const waited = fake.waitFor({ path: "notifications/user", user_id: user.user_id, since, timeout_ms: budgets.reactionMs });
    expect(await poll(fake, user.device_token)).toBe(200);
    expect(await waited).toEqual({ n: since + 1, method: "POST", path: "/notifications/user", status: 200, user_id: user.user_id });
    expect(await fake.requests(since)).toEqual([await waited]);
    expect(await fake.violations()).toEqual([]);
    await expect(fake.waitFor({ path: "/blob/get", timeout_ms: 50 })).rejects.toMatchObject({ status: 408 });
    expect(await fake.latestCode("b@example.org")).toBeNull();

    expect(await fake.stop()).toBe(0);
    running = undefined;
  });
});

describe("initSql", () => {
  const base = "http://127.0.0.1:4567/";

  it("points the config row at the fake with a polling period in whole seconds", () => {
    expect(initSql({ baseUrl: base, pollIntervalMs: 1500 })).toContain(
      `UPDATE config SET api_base_url = 'http://127.0.0.1:4567/', poll_server_interval = 2;`,
    );
    expect(initSql({ baseUrl: base, pollIntervalMs: 10 })).toContain("poll_server_interval = 1;");
    expect(initSql({ baseUrl: base })).not.toContain("device_access_token");
  });

  it("writes a seeded client's token and registration", () => {
    const sql = initSql({
      baseUrl: base,
      seededUser: { user_id: 1002, email: "o'brien@example.org", device_token: "ab".repeat(32), master_group_id: 5003 },
      downloadPolicy: "fn get_download_location() { () }",
    });
    expect(sql).toContain(`device_access_token = X'${"ab".repeat(32)}'`);
    expect(sql).toContain("UPDATE albums SET web_id = 5003 WHERE id = 0;");
    expect(sql).toContain("is_device_registered = 1, email = 'o''brien@example.org', user_id = 1002;");
    expect(sql).toContain("download_policy = 'fn get_download_location() { () }'");
  });

  it("refuses what would make broken SQL", () => {
    expect(() => initSql({ baseUrl: "https://example.org/" })).toThrow();
    expect(() =>
      initSql({ baseUrl: base, seededUser: { user_id: 1, email: "x", device_token: "XYZ", master_group_id: 2 } }),
    ).toThrow();
    expect(() =>
      initSql({ baseUrl: base, seededUser: { user_id: 1.5, email: "x", device_token: "ab".repeat(32), master_group_id: 2 } }),
    ).toThrow();
    expect(() => sqlText("a\0b")).toThrow();
  });
});
