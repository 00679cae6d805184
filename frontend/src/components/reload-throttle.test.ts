import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ReloadThrottle } from "./reload-throttle";

const start = 1_000_000;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(start);
});
afterEach(() => {
  vi.useRealTimers();
});

// Sends notices at the given times (ms after the start) and answers the
// times at which reloads ran.
async function reloadTimes(notices: number[], until = 5000): Promise<number[]> {
  const reloads: number[] = [];
  const throttle = new ReloadThrottle(() => reloads.push(Date.now() - start));
  let now = 0;
  for (const at of notices) {
    await vi.advanceTimersByTimeAsync(at - now);
    now = at;
    throttle.notify();
  }
  await vi.advanceTimersByTimeAsync(until - now);
  throttle.stop();
  return reloads;
}

describe("reload throttle", () => {
  it.each([
    { case: "one notice reloads at once", notices: [0], reloads: [0] },
    {
      case: "ten notices within 200 ms: one at once, one a second later",
      notices: [0, 20, 40, 60, 80, 100, 120, 140, 160, 180],
      reloads: [0, 1000],
    },
    { case: "a notice after a quiet second reloads at once", notices: [0, 1500], reloads: [0, 1500] },
    { case: "a notice within the second waits for its end", notices: [0, 400], reloads: [0, 1000] },
    {
      case: "a steady stream reloads once a second and keeps the last",
      notices: [0, 300, 600, 900, 1200, 1500, 1800, 2100],
      reloads: [0, 1000, 2000, 3000],
    },
  ])("$case", async ({ notices, reloads }) => {
    expect(await reloadTimes(notices)).toEqual(reloads);
  });

  it("reloads nothing after it is stopped", async () => {
    const reload = vi.fn();
    const throttle = new ReloadThrottle(reload);
    throttle.notify();
    await vi.advanceTimersByTimeAsync(0);
    throttle.notify();
    throttle.stop();
    await vi.advanceTimersByTimeAsync(5000);
    expect(reload).toHaveBeenCalledTimes(1);
  });
});
