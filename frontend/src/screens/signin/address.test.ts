import { describe, expect, it } from "vitest";
import { isAcceptedAddress } from "./address";

describe("address rule", () => {
  it.each([
    ["a@b.c", true],
    ["jo.smith@mail.example.org", true],
    ["a@b.c.d", true],
    ["x@.c", true],
    ["a@b@c.d", true],
    ["@b.c", false],
    ["a@bc", false],
    ["a.b@cd", false],
    ["a@b.", false],
    ["a@b.c.", false],
    ["ab.c", false],
    ["", false],
  ])("%j accepted: %s", (address, accepted) => {
    expect(isAcceptedAddress(address)).toBe(accepted);
  });
});
