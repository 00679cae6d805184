// Stands in for react-style-singleton (see build-tools/no-runtime-styles.ts):
// the same exports, making no <style> element. The scroll lock's rules are in
// package-styles.css; the only dynamic value they had, the width of a hidden
// scroll bar, is always 0 here because the page's body never scrolls.
import type { FC } from "react";

interface StyleProps {
  styles: string;
  dynamic?: boolean;
}

export function stylesheetSingleton(): { add(style: string): void; remove(): void } {
  return { add() {}, remove() {} };
}

export function styleHookSingleton(): (styles: object, isDynamic?: boolean) => void {
  return () => {};
}

export function styleSingleton(): FC<StyleProps> {
  return () => null;
}
