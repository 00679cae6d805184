import { renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { useOpenedOnce } from "./opened-once";

describe("useOpenedOnce", () => {
  it.each([
    { name: "never opened", opens: [false, false], drawn: [false, false] },
    { name: "opened at once, then closed", opens: [true, false], drawn: [true, true] },
    { name: "opened later, closed, opened again", opens: [false, true, false, true], drawn: [false, true, true, true] },
  ])("$name", ({ opens, drawn }) => {
    const hook = renderHook(({ open }) => useOpenedOnce(open), { initialProps: { open: opens[0]! } });
    const seen = [hook.result.current];
    for (const open of opens.slice(1)) {
      hook.rerender({ open });
      seen.push(hook.result.current);
    }
    expect(seen).toEqual(drawn);
  });
});
