// The people of the journeys: the fake service they share (ended, and its
// protocol violations checked, after the journey's programs stopped) and
// clients already signed in as a user the fake created.
import { expect } from "vitest";
import { startFake, type Fake, type SeededUser, type StartFakeOptions } from "./fake";
import type { Instance, InstanceOptions } from "./instance";
import type { Journey } from "./journey";
import { initSql } from "./seed";

export async function withFake(j: Journey, options: StartFakeOptions = {}): Promise<Fake> {
  const fake = await startFake(options);
  j.onEnd(async () => {
    try {
      expect(await fake.violations()).toEqual([]);
    } finally {
      await fake.stop();
    }
  });
  return fake;
}

export interface SignedIn {
  a: Instance;
  fake: Fake;
  user: SeededUser;
}

// A client `label` signed in as <label>@example.com, its page drawn.
export async function signedInSession(
  j: Journey,
  label: string,
  options: {
    fake?: Fake;
    instance?: Omit<InstanceOptions, "display" | "initSql">;
    // What the fake knows of the user before the program starts.
    beforeStart?: (user: SeededUser) => Promise<void>;
  } = {},
): Promise<SignedIn> {
  const fake = options.fake ?? (await withFake(j));
  const user = await fake.createUser({ email: `${label}@example.com`, edition: null });
  await options.beforeStart?.(user);
  const a = await j.start(label, { ...options.instance, initSql: initSql({ baseUrl: fake.baseUrl, seededUser: user }) });
  await a.pageReady();
  return { a, fake, user };
}
