import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { logView, startLogPolling } from "./log-lines";

const log = ["INFO app_lib db version 28", "WARN vantro_core::sink_log Ignored error: timeout", "ERROR app_lib upload failed", "info lower case"];

describe("the text shown for a search", () => {
  it.each([
    { case: "no search shows every line", lines: log, search: "", view: { kind: "text", text: log.join("\n") } },
    {
      case: "capitals match regardless of case, lines keep their order",
      lines: log,
      search: "INFO",
      view: { kind: "text", text: "INFO app_lib db version 28\ninfo lower case" },
    },
    { case: "a search inside a line", lines: log, search: "upload F", view: { kind: "text", text: "ERROR app_lib upload failed" } },
    // Spaces are part of the search: it is not trimmed.
    { case: "a search with a trailing space", lines: log, search: "lower ", view: { kind: "text", text: "info lower case" } },
    { case: "nothing matching in a non-empty log", lines: log, search: "panic", view: { kind: "no-match" } },
    { case: "an empty log with a search", lines: [], search: "panic", view: { kind: "text", text: "" } },
    { case: "an empty log", lines: [], search: "", view: { kind: "text", text: "" } },
  ])("$case", ({ lines, search, view }) => {
    expect(logView(lines, search)).toEqual(view);
  });
});

describe("reading the log while refreshing", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // A log whose successive reads answer `answers` (the last one repeating);
  // an Error answer is a failed read.
  function poll(answers: (string[] | Error)[]) {
    let shown: readonly string[] = [];
    const reads = vi.fn(() => {
      const answer = answers[Math.min(reads.mock.calls.length - 1, answers.length - 1)]!;
      return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer);
    });
    const show = vi.fn((lines: string[]) => {
      shown = lines;
    });
    const fail = vi.fn();
    const stop = startLogPolling({ read: reads, shown: () => shown, show, fail });
    return { reads, show, fail, stop, shown: () => shown };
  }

  it("reads at once, then every 5000 ms", async () => {
    const { reads, stop } = poll([["a"]]);
    expect(reads).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(4999);
    expect(reads).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(reads).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(reads).toHaveBeenCalledTimes(4);
    stop();
  });

  it("shows a line added between two reads at the next read; a rotated log of the same length is left as shown", async () => {
    const { show, shown, stop } = poll([["a", "b"], ["a", "b", "c"], ["x", "y", "z"], ["x", "y", "z", "w"]]);
    await vi.advanceTimersByTimeAsync(0);
    expect(shown()).toEqual(["a", "b"]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(shown()).toEqual(["a", "b", "c"]);
    // Same count: ignored, the view is not even redrawn.
    await vi.advanceTimersByTimeAsync(5000);
    expect(shown()).toEqual(["a", "b", "c"]);
    expect(show).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(5000);
    expect(shown()).toEqual(["x", "y", "z", "w"]);
    stop();
  });

  it("an empty log at the first read is the empty view already shown", async () => {
    const { show, stop } = poll([[]]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(show).not.toHaveBeenCalled();
    stop();
  });

  it("a failed read keeps the lines and reports the error", async () => {
    const error = new Error("log folder gone");
    const { fail, shown, stop } = poll([["a"], error, ["a", "b"]]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(fail).toHaveBeenCalledExactlyOnceWith(error);
    expect(shown()).toEqual(["a"]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(shown()).toEqual(["a", "b"]);
    stop();
  });

  it("stops reading when stopped, and drops an answer still on its way", async () => {
    let answer: (lines: string[]) => void = () => {};
    const show = vi.fn();
    const read = vi.fn(() => new Promise<string[]>((resolve) => (answer = resolve)));
    const stop = startLogPolling({ read, shown: () => [], show, fail: vi.fn() });
    stop();
    answer(["late"]);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(read).toHaveBeenCalledTimes(1);
    expect(show).not.toHaveBeenCalled();
  });
});
