import { describe, expect, it } from "vitest";
import { applyThemeChoice, readThemeChoice, themeStorageKey } from "./theme";

describe("theme", () => {
  it.each([
    [null, "dark"],
    ["light", "light"],
    ["system", "system"],
    ["dark", "dark"],
    ["purple", "dark"],
  ])("stored %s reads as %s", (stored, choice) => {
    const storage = { getItem: (key: string) => (key === themeStorageKey ? stored : null) };
    expect(readThemeChoice(storage)).toBe(choice);
  });

  it.each([
    ["light", false, "light"],
    ["dark", false, "dark"],
    ["system", true, "dark"],
    ["system", false, "light"],
  ] as const)("%s with a dark system preference %s puts only %s on the root", (choice, prefersDark, expected) => {
    const root = document.createElement("html");
    root.classList.add("light", "dark", "other");
    applyThemeChoice(choice, root, () => prefersDark);
    expect([...root.classList].sort()).toEqual([expected, "other"].sort());
  });
});
