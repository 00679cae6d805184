import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ImageQueue, type Decode } from "./image-queue";

// A decoder whose decodes the test finishes one by one.
function scriptedDecoder() {
  const decodes: { path: string; ok: () => void; fail: () => void; aborted: boolean }[] = [];
  const decode = (path: string): Decode => {
    let ok = () => {};
    let fail = () => {};
    const done = new Promise<void>((resolve, reject) => {
      ok = resolve;
      fail = () => reject(new Error("cannot decode"));
    });
    const entry = { path, ok, fail, aborted: false };
    decodes.push(entry);
    return { done, abort: () => (entry.aborted = true) };
  };
  const find = (path: string) => {
    const entry = decodes.find((d) => d.path === path && !d.aborted);
    if (entry === undefined) throw new Error(`${path} is not decoding`);
    return entry;
  };
  return {
    decode,
    started: () => decodes.map((d) => d.path),
    async finish(path: string, outcome: "ok" | "fail" = "ok") {
      const entry = find(path);
      if (outcome === "ok") entry.ok();
      else entry.fail();
      await vi.advanceTimersByTimeAsync(0);
    },
    aborted: () => decodes.filter((d) => d.aborted).map((d) => d.path),
    // The engine may still finish a decode whose source was cleared.
    async finishAborted(path: string) {
      decodes.find((d) => d.path === path && d.aborted)?.ok();
      await vi.advanceTimersByTimeAsync(0);
    },
  };
}

function setup() {
  const decoder = scriptedDecoder();
  const scrolls = new EventTarget();
  const queue = new ImageQueue({ decode: decoder.decode, scrollTarget: scrolls });
  const scroll = () => scrolls.dispatchEvent(new Event("scroll"));
  return { decoder, queue, scroll };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("image queue", () => {
  it("decodes at most four at a time and starts the next when one ends", async () => {
    const { decoder, queue } = setup();
    for (const path of ["a", "b", "c", "d", "e", "f"]) queue.request(path, () => {});
    expect(decoder.started()).toHaveLength(4);

    await decoder.finish(decoder.started()[0] ?? "");
    expect(decoder.started()).toHaveLength(5);
    await decoder.finish(decoder.started()[1] ?? "", "fail");
    expect(decoder.started()).toHaveLength(6);
  });

  it("takes on-screen requests newest first", async () => {
    const { decoder, queue, scroll } = setup();
    // A scroll holds the requests back so that they queue up.
    scroll();
    for (const path of ["a", "b", "c", "d", "e", "f"]) queue.request(path, () => {});
    expect(decoder.started()).toEqual([]);

    await vi.advanceTimersByTimeAsync(300);
    expect(decoder.started()).toEqual(["f", "e", "d", "c"]);
    queue.request("g", () => {});
    await decoder.finish("f");
    expect(decoder.started()).toEqual(["f", "e", "d", "c", "g"]);
  });

  it("decodes the prefetch list first, in its order", async () => {
    const { decoder, queue } = setup();
    queue.prefetch(["p1", "p2", "p3", "p4", "p5"]);
    queue.request("shown", () => {});
    expect(decoder.started()).toEqual(["p1", "p2", "p3", "p4"]);

    await decoder.finish("p1");
    expect(decoder.started().at(-1)).toBe("p5");
    await decoder.finish("p2");
    expect(decoder.started().at(-1)).toBe("shown");
  });

  it("replaces the prefetch list whole, leaving out what it already decoded", async () => {
    const { decoder, queue } = setup();
    queue.prefetch(["a", "b", "c", "d", "e", "f", "g", "h"]);
    await decoder.finish("a");
    await decoder.finish("b");
    expect(decoder.started()).toEqual(["a", "b", "c", "d", "e", "f"]);
    // g and h were waiting: the new list discards them, and a and b are decoded.
    queue.prefetch(["a", "x", "b", "y"]);
    await decoder.finish("c");
    await decoder.finish("d");
    await decoder.finish("e");
    expect(decoder.started()).toEqual(["a", "b", "c", "d", "e", "f", "x", "y"]);
  });

  it("decodes again through the prefetch list a path whose decode failed", async () => {
    const { decoder, queue } = setup();
    queue.prefetch(["a"]);
    await decoder.finish("a", "fail");
    queue.prefetch(["a"]);
    expect(decoder.started()).toEqual(["a", "a"]);
  });

  it("holds on-screen requests until 300 ms after the last scroll, but goes on prefetching", async () => {
    const { decoder, queue, scroll } = setup();
    scroll();
    queue.request("shown", () => {});
    queue.prefetch(["near"]);
    expect(decoder.started()).toEqual(["near"]);

    await vi.advanceTimersByTimeAsync(250);
    scroll();
    await vi.advanceTimersByTimeAsync(250);
    expect(decoder.started()).toEqual(["near"]);
    await vi.advanceTimersByTimeAsync(50);
    expect(decoder.started()).toEqual(["near", "shown"]);
  });

  it("calls back only after a successful decode", async () => {
    const { decoder, queue } = setup();
    const decoded: string[] = [];
    queue.request("good", () => decoded.push("good"));
    queue.request("bad", () => decoded.push("bad"));
    await decoder.finish("bad", "fail");
    await decoder.finish("good");
    expect(decoded).toEqual(["good"]);
  });

  it("drops a cancelled waiting request and aborts a cancelled running one", async () => {
    const { decoder, queue, scroll } = setup();
    const decoded: string[] = [];
    scroll();
    const cancels = ["a", "b", "c", "d", "e"].map((path) => queue.request(path, () => decoded.push(path)));
    await vi.advanceTimersByTimeAsync(300);
    expect(decoder.started()).toEqual(["e", "d", "c", "b"]);
    // a waits; cancelling it leaves it out for good.
    cancels[0]?.();
    // e runs; cancelling it aborts the decode and gives its slot back.
    cancels[4]?.();
    expect(decoder.aborted()).toEqual(["e"]);
    queue.request("f", () => decoded.push("f"));
    expect(decoder.started()).toEqual(["e", "d", "c", "b", "f"]);

    await decoder.finish("d");
    await decoder.finish("c");
    expect(decoder.started()).not.toContain("a");
    expect(decoded).toEqual(["d", "c"]);
  });

  it("ignores a cancelled decode that finishes anyway, and frees its slot once", async () => {
    const { decoder, queue } = setup();
    const decoded: string[] = [];
    const cancel = queue.request("a", () => decoded.push("a"));
    cancel();
    cancel();
    await decoder.finishAborted("a");
    for (const path of ["b", "c", "d", "e", "f"]) queue.request(path, () => decoded.push(path));
    expect(decoder.started()).toEqual(["a", "b", "c", "d", "e"]);
    expect(decoded).toEqual([]);
  });
});
