import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { Avatar, avatarColour, avatarLetter } from "./avatar";

afterEach(cleanup);

describe("avatar letter", () => {
  it.each([
    ["alice", "A"],
    ["élodie", "É"],
    ["Bob", "B"],
    // Astral characters stay whole: a lone surrogate half would be garbage.
    ["𐐨ee", "𐐀"],
    ["😀 smile", "😀"],
    ["1st", "1"],
    ["", "?"],
    [null, "?"],
    [undefined, "?"],
  ])("%j -> %j", (name, letter) => {
    expect(avatarLetter(name)).toBe(letter);
  });
});

describe("avatar colour", () => {
  it.each([
    [0, "#ef5350"],
    [5, "#8e24aa"],
    [13, "#0097a7"],
    [23, "#78909c"],
    [24, "#ef5350"],
    [24 * 1000 + 19, "#ffa726"],
    [-1, "#78909c"],
  ])("user %i -> %s", (userId, colour) => {
    expect(avatarColour(userId)).toBe(colour);
  });

  it("draws a person without name as ? on the colour of their id", () => {
    const { container } = render(<Avatar userId={5} name={null} />);
    const circle = container.querySelector("[data-slot=avatar]") as HTMLElement;
    expect(circle.textContent).toBe("?");
    expect(circle.style.backgroundColor).toBe("rgb(142, 36, 170)");
  });

  it("shows a nickname that holds markup as text", () => {
    const { container } = render(<Avatar userId={1} name="<img src=x onerror=alert(1)>" title="<b>x</b>" />);
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector("b")).toBeNull();
    expect(container.textContent).toBe("<");
  });
});
