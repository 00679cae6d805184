// The theme: a choice kept in local storage, applied as one class ("light" or
// "dark") on the document's root element. "system" is resolved when applied;
// a later change of the system's preference waits for the next application.

export type ThemeChoice = "light" | "dark" | "system";

export const themeStorageKey = "vantro-theme";

export function readThemeChoice(storage: Pick<Storage, "getItem">): ThemeChoice {
  const stored = storage.getItem(themeStorageKey);
  return stored === "light" || stored === "system" || stored === "dark" ? stored : "dark";
}

export function applyThemeChoice(choice: ThemeChoice, root: HTMLElement, prefersDark: () => boolean): void {
  const resolved = choice === "system" ? (prefersDark() ? "dark" : "light") : choice;
  root.classList.remove("light", "dark");
  root.classList.add(resolved);
}

export function systemPrefersDark(): boolean {
  return window.matchMedia("(prefers-color-scheme: dark)").matches;
}
