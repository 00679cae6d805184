// Tailwind's style sheet carries, for engines without registered custom
// properties (@property), a block that gives every element and pseudo-element
// its sixty --tw-* properties. The block's @supports test also holds in
// Chromium, which has @property: there every element carried those sixty
// properties through each style recalculation, a good part of the first
// paint's style time and of a fling's. Every web view the page runs in
// registers the properties, and their registered initial values do the same
// job, so the block is left out.
//
// Only a block whose every property the sheet registers is left out: should
// an update of Tailwind declare one there that it does not register, the
// build fails here instead of shipping a sheet that lost the property's
// starting value.
import type { Plugin } from "vite";

const opening = "@layer properties{";

// The sheet without the fallback block; the sheet itself when it has none.
export function withoutPropertyFallback(sheet: string): string {
  const start = sheet.indexOf(opening);
  if (start < 0) return sheet;
  let depth = 0;
  let end = start;
  for (; end < sheet.length; end += 1) {
    if (sheet[end] === "{") depth += 1;
    else if (sheet[end] === "}" && --depth === 0) break;
  }
  if (depth !== 0) throw new Error("the style sheet's @layer properties block does not end");
  const block = sheet.slice(start, end + 1);
  const declared = [...block.matchAll(/(--[\w-]+)\s*:/g)].map((match) => match[1]!);
  if (declared.length === 0) throw new Error("the style sheet's @layer properties block declares no property");
  const registered = new Set([...sheet.matchAll(/@property\s+(--[\w-]+)/g)].map((match) => match[1]!));
  const unregistered = declared.filter((name) => !registered.has(name));
  if (unregistered.length > 0) {
    throw new Error(`the style sheet's fallback block declares properties it does not register: ${unregistered.join(", ")}`);
  }
  return sheet.slice(0, start) + sheet.slice(end + 1);
}

export function noPropertyFallback(): Plugin {
  return {
    name: "vantro-no-property-fallback",
    enforce: "post",
    apply: "build",
    generateBundle(_options, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type !== "asset" || !file.fileName.endsWith(".css")) continue;
        try {
          file.source = withoutPropertyFallback(String(file.source));
        } catch (error) {
          this.error(`${file.fileName}: ${(error as Error).message}`);
        }
      }
    },
  };
}
