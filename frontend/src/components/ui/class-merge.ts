// Merging Tailwind class lists: a later class removes an earlier one that sets
// the same property under the same variants ("px-4 px-2" keeps "px-2"), and a
// later shorthand removes the earlier longhands it covers ("px-4 p-2" keeps
// "p-2"; "p-2 px-4" keeps both, the longhand wins in the style sheet). Only the
// utilities the page writes need telling apart; anything unknown keeps its
// every time it is written.

const sizes = new Set(["xs", "sm", "base", "lg", "xl", "2xl", "3xl", "4xl", "5xl", "6xl", "7xl", "8xl", "9xl"]);
const aligns = new Set(["left", "center", "right", "justify", "start", "end"]);
const weights = new Set(["thin", "extralight", "light", "normal", "medium", "semibold", "bold", "extrabold", "black"]);
const families = new Set(["sans", "serif", "mono"]);
const shadowSizes = new Set(["2xs", "xs", "sm", "md", "lg", "xl", "2xl", "none", "inner"]);
const displays = new Set([
  "block", "inline-block", "inline", "flex", "inline-flex", "grid", "inline-grid", "hidden", "contents", "table",
  "table-row", "table-cell", "flow-root", "list-item",
]);
const positions = new Set(["static", "fixed", "absolute", "relative", "sticky"]);
const visibilities = new Set(["visible", "invisible", "collapse"]);
const sides = ["t", "r", "b", "l", "x", "y", "s", "e"];
const corners = ["t", "r", "b", "l", "s", "e", "tl", "tr", "br", "bl", "ss", "se", "ee", "es"];

// Prefixes whose value says nothing about their kind.
const plainPrefixes = [
  "pointer-events", "translate-x", "translate-y", "scroll-m", "scroll-p", "underline-offset", "line-clamp", "col-span",
  "row-span", "grid-cols", "grid-rows", "inset-x", "inset-y", "max-w", "max-h", "min-w", "min-h", "overflow-x",
  "overflow-y", "overscroll", "whitespace", "duration", "tracking", "leading", "opacity", "overflow", "rotate",
  "justify-items", "justify-self", "justify", "place-items", "place-content", "place-self", "content", "items", "self",
  "cursor", "select", "object", "aspect", "transition", "ease", "delay", "animate", "origin", "basis", "order",
  "gap-x", "gap-y", "gap", "size", "inset", "top", "right", "bottom", "left", "scale", "blur", "grow", "shrink", "z",
  "w", "h", "px", "py", "pt", "pr", "pb", "pl", "ps", "pe", "p", "mx", "my", "mt", "mr", "mb", "ml", "ms", "me", "m",
  "space-x", "space-y", "fill", "stroke", "decoration", "list", "break", "resize", "appearance", "field-sizing",
];

const plain = new Set(plainPrefixes);

// The plain prefix a utility starts with: the longest one that is the whole
// utility or is followed by a dash in it, found by cutting the utility at its
// dashes from the right ("min-w-1/2" tries "min-w-1/2", then "min-w"). A
// lookup per cut rather than a test per prefix: this runs for every class on
// the page while its code is still cold.
function plainPrefix(base: string): string | null {
  let candidate = base;
  for (;;) {
    if (plain.has(candidate)) return candidate;
    const dash = candidate.lastIndexOf("-");
    if (dash <= 0) return null;
    candidate = candidate.slice(0, dash);
  }
}

// The kind of one utility (without variants).
function kindOf(utility: string): string | null {
  if (utility.startsWith("[") && utility.endsWith("]")) {
    const colon = utility.indexOf(":");
    return colon > 0 ? `[${utility.slice(1, colon)}]` : utility;
  }
  const base = utility.startsWith("-") ? utility.slice(1) : utility;
  if (displays.has(base)) return "display";
  if (positions.has(base)) return "position";
  if (visibilities.has(base)) return "visibility";
  if (base === "truncate") return "truncate";
  if (base === "text-ellipsis" || base === "text-clip") return "text-overflow";
  if (base === "grow" || base === "shrink") return base;
  const dash = (prefix: string) => (base.startsWith(`${prefix}-`) ? base.slice(prefix.length + 1) : null);
  let value: string | null;
  if ((value = dash("text")) !== null) {
    if (sizes.has(value) || /^\[(\d|length:)/.test(value) || /^(xs|sm|base|lg|\d?xl)\//.test(value)) return "font-size";
    if (aligns.has(value)) return "text-align";
    if (value === "wrap" || value === "nowrap" || value === "balance" || value === "pretty") return "text-wrap";
    return "text-color";
  }
  if ((value = dash("font")) !== null) {
    if (weights.has(value) || /^\d+$/.test(value)) return "font-weight";
    if (families.has(value)) return "font-family";
    return null;
  }
  if ((value = dash("flex")) !== null) {
    if (["row", "col", "row-reverse", "col-reverse"].includes(value)) return "flex-direction";
    if (["wrap", "nowrap", "wrap-reverse"].includes(value)) return "flex-wrap";
    return "flex";
  }
  if (base === "rounded") return "rounded";
  if ((value = dash("rounded")) !== null) {
    const side = corners.find((c) => value === c || value!.startsWith(`${c}-`));
    return side === undefined ? "rounded" : `rounded-${side}`;
  }
  for (const name of ["border", "ring", "outline", "divide-x", "divide-y"]) {
    if (base === name) return `${name}-width`;
    const rest = dash(name);
    if (rest === null) continue;
    if (name === "border") {
      const side = sides.find((s) => rest === s || rest.startsWith(`${s}-`));
      if (side !== undefined) {
        const sideValue = rest.slice(side.length + 1);
        return sideValue === "" || /^\d+$/.test(sideValue) ? `border-${side}-width` : `border-${side}-color`;
      }
      if (["solid", "dashed", "dotted", "double", "hidden", "none"].includes(rest)) return "border-style";
    }
    if (name === "outline" && ["solid", "dashed", "dotted", "double", "none", "hidden"].includes(rest)) return "outline-style";
    if (name === "ring" && rest === "inset") return "ring-inset";
    if (name === "outline" && rest.startsWith("offset")) return "outline-offset";
    if (name === "ring" && rest.startsWith("offset")) return rest.startsWith("offset-") && /^offset-\d/.test(rest) ? "ring-offset-width" : "ring-offset-color";
    return /^(\d+|\[\d[^\]]*\]|\[length:[^\]]*\])$/.test(rest) ? `${name}-width` : `${name}-color`;
  }
  if (base === "shadow") return "shadow";
  if ((value = dash("shadow")) !== null) return shadowSizes.has(value) || value.startsWith("[") ? "shadow" : "shadow-color";
  if ((value = dash("bg")) !== null) {
    if (["fixed", "local", "scroll"].includes(value)) return "bg-attachment";
    if (["cover", "contain", "auto"].includes(value)) return "bg-size";
    if (value.startsWith("no-repeat") || value.startsWith("repeat")) return "bg-repeat";
    if (value.startsWith("linear") || value.startsWith("gradient") || value === "none") return "bg-image";
    return "bg-color";
  }
  if ((value = dash("object")) !== null) {
    return ["contain", "cover", "fill", "none", "scale-down"].includes(value) ? "object-fit" : "object-position";
  }
  return plainPrefix(base);
}

// Kinds that a later class of the first kind also takes away.
const covers: Record<string, readonly string[]> = {
  p: ["px", "py", "pt", "pr", "pb", "pl", "ps", "pe"],
  px: ["pr", "pl", "ps", "pe"],
  py: ["pt", "pb"],
  m: ["mx", "my", "mt", "mr", "mb", "ml", "ms", "me"],
  mx: ["mr", "ml", "ms", "me"],
  my: ["mt", "mb"],
  size: ["w", "h"],
  inset: ["inset-x", "inset-y", "top", "right", "bottom", "left"],
  "inset-x": ["right", "left"],
  "inset-y": ["top", "bottom"],
  gap: ["gap-x", "gap-y"],
  overflow: ["overflow-x", "overflow-y"],
  rounded: corners.map((c) => `rounded-${c}`),
  "border-width": sides.map((s) => `border-${s}-width`),
  "border-color": sides.map((s) => `border-${s}-color`),
  "font-size": ["leading"],
  flex: ["grow", "shrink", "basis"],
  truncate: ["text-overflow", "overflow", "overflow-x", "overflow-y", "whitespace"],
  "border-x-width": ["border-l-width", "border-r-width", "border-s-width", "border-e-width"],
  "border-y-width": ["border-t-width", "border-b-width"],
  "border-x-color": ["border-l-color", "border-r-color", "border-s-color", "border-e-color"],
  "border-y-color": ["border-t-color", "border-b-color"],
  "line-clamp": ["display", "overflow"],
};

// Splits "md:hover:px-2" into its variants ("md:hover:") and utility, leaving
// colons inside brackets ("[&_svg]:size-4", "data-[state=open]:flex") alone.
function split(name: string): [string, string] {
  if (!name.includes("[") && !name.includes("(")) {
    const last = name.lastIndexOf(":");
    return [name.slice(0, last + 1), name.slice(last + 1)];
  }
  let depth = 0;
  let cut = -1;
  for (let i = 0; i < name.length; i += 1) {
    const c = name[i];
    if (c === "[" || c === "(") depth += 1;
    else if (c === "]" || c === ")") depth -= 1;
    else if (c === ":" && depth === 0) cut = i;
  }
  return [name.slice(0, cut + 1), name.slice(cut + 1)];
}

// What one class takes: its kind under its variants and importance, and the
// kinds it covers under the same; none for a class of unknown kind.
interface Takes {
  key: string;
  covered: readonly string[];
}

function takesUncached(name: string): Takes | null {
  const [variants, utility] = split(name);
  let bare = utility;
  let important = "";
  if (bare.startsWith("!")) [bare, important] = [bare.slice(1), "!"];
  else if (bare.endsWith("!")) [bare, important] = [bare.slice(0, -1), "!"];
  const slash = bare.startsWith("[") || !bare.includes("/") ? -1 : bare.search(/\/[\w.[\]%-]+$/);
  const kind = kindOf(slash > 0 && !bare.startsWith("text-") ? bare.slice(0, slash) : bare);
  if (kind === null) return null;
  const prefix = `${variants}${important}`;
  return { key: `${prefix}${kind}`, covered: (covers[kind] ?? []).map((covered) => `${prefix}${covered}`) };
}

// The page's lists share most of their classes: each class is read once.
const takenBy = new Map<string, Takes | null>();

function takes(name: string): Takes | null {
  let result = takenBy.get(name);
  if (result === undefined) {
    result = takesUncached(name);
    if (takenBy.size > 4000) takenBy.clear();
    takenBy.set(name, result);
  }
  return result;
}

function mergeUncached(list: string): string {
  const names = list.split(/\s+/).filter((name) => name !== "");
  const taken = new Set<string>();
  const kept: string[] = [];
  // From the last to the first: a class is dropped when a later one already
  // took its kind under the same variants.
  for (let i = names.length - 1; i >= 0; i -= 1) {
    const name = names[i]!;
    const own = takes(name);
    if (own === null) {
      kept.push(name);
      continue;
    }
    if (taken.has(own.key)) continue;
    taken.add(own.key);
    for (const covered of own.covered) taken.add(covered);
    kept.push(name);
  }
  return kept.reverse().join(" ");
}

// The page has a few hundred distinct lists; each is merged once.
const merged = new Map<string, string>();

export function mergeClasses(list: string): string {
  let result = merged.get(list);
  if (result === undefined) {
    result = mergeUncached(list);
    if (merged.size > 2000) merged.clear();
    merged.set(list, result);
  }
  return result;
}
