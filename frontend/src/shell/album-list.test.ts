// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import { albumListRefresher } from "./album-list";

// Loads whose answers the test hands out in any order.
function scriptedLoads() {
  const pending: { resolve: (value: string[]) => void; reject: (error: unknown) => void }[] = [];
  const load = () =>
    new Promise<string[]>((resolve, reject) => {
      pending.push({ resolve, reject });
    });
  return { load, pending };
}

describe("album list refresh", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["newer answer last", [0, 1], [["old"], ["new"]]],
    ["newer answer first: the stale one is dropped", [1, 0], [["new"]]],
  ])("%s", async (_, order, applied) => {
    const { load, pending } = scriptedLoads();
    const seen: string[][] = [];
    const refresher = albumListRefresher(load, (albums) => seen.push(albums));
    const first = refresher.refresh();
    const second = refresher.refresh();
    const answers = [["old"], ["new"]];
    for (const index of order) {
      pending[index]!.resolve(answers[index]!);
      await Promise.resolve();
      await Promise.resolve();
    }
    await Promise.all([first, second]);
    expect(seen).toEqual(applied);
  });

  it("applies an older answer when the newer refresh failed", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { load, pending } = scriptedLoads();
    const seen: string[][] = [];
    const refresher = albumListRefresher(load, (albums) => seen.push(albums));
    const first = refresher.refresh();
    const second = refresher.refresh();
    pending[1]!.reject("database is locked");
    await second;
    pending[0]!.resolve(["old"]);
    await first;
    expect(seen).toEqual([["old"]]);
  });

  it("logs a failure and keeps the list", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const seen: string[][] = [];
    const refresher = albumListRefresher(() => Promise.reject("no database"), (albums) => seen.push(albums));
    await refresher.refresh();
    expect(seen).toEqual([]);
    expect(error).toHaveBeenCalledWith("Unable to refresh albums", "no database");
  });

  it("a refresh started after an applied one is applied again", async () => {
    const seen: string[][] = [];
    let count = 0;
    const refresher = albumListRefresher(async () => [`list ${++count}`], (albums) => seen.push(albums));
    await refresher.refresh();
    await refresher.refresh();
    expect(seen).toEqual([["list 1"], ["list 2"]]);
  });
});
