import { describe, expect, it } from "vitest";
import { mergeClasses } from "./class-merge";

describe("mergeClasses", () => {
  it.each([
    // The later class of one kind wins, under the same variants only.
    ["px-4 px-2", "px-2"],
    ["hover:bg-accent bg-primary hover:bg-secondary/80", "bg-primary hover:bg-secondary/80"],
    ["focus-visible:ring-[3px] ring-2", "focus-visible:ring-[3px] ring-2"],
    ["[&_svg]:size-4 [&_svg]:size-3", "[&_svg]:size-3"],
    ["data-[state=open]:flex data-[state=open]:hidden", "data-[state=open]:hidden"],
    ["!p-2 p-4", "!p-2 p-4"],
    // A shorthand takes away the longhands written before it, not after.
    ["px-4 py-1 p-2", "p-2"],
    ["p-2 px-4", "p-2 px-4"],
    ["w-4 h-4 size-8", "size-8"],
    ["top-0 left-2 inset-x-3", "top-0 inset-x-3"],
    ["rounded-t-md rounded-full", "rounded-full"],
    ["border-b border-y", "border-y"],
    ["shrink-0 flex-1", "flex-1"],
    ["grid line-clamp-2", "line-clamp-2"],
    ["overflow-hidden whitespace-nowrap truncate", "truncate"],
    ["leading-none text-sm", "text-sm"],
    // Utilities sharing a prefix are told apart by their value.
    ["text-sm text-white text-center", "text-sm text-white text-center"],
    ["text-sm text-base text-muted-foreground text-primary/90", "text-base text-primary/90"],
    ["border border-input border-2", "border-input border-2"],
    ["font-medium font-mono font-semibold", "font-mono font-semibold"],
    ["flex flex-col flex-1 inline-flex", "flex-col flex-1 inline-flex"],
    ["shadow-xs shadow-black shadow-lg", "shadow-black shadow-lg"],
    ["ring-2 ring-ring/50 ring-[3px]", "ring-ring/50 ring-[3px]"],
    ["object-cover object-center object-contain", "object-center object-contain"],
    ["min-w-0 w-full max-w-xs w-40", "min-w-0 max-w-xs w-40"],
    ["fixed absolute", "absolute"],
    ["-translate-x-1/2 translate-x-0", "translate-x-0"],
    // A prefix with dashes of its own is told from a shorter one, whatever
    // dashes, slashes or brackets the value holds.
    ["m-2 mx-4 scroll-m-1 min-w-1/2 max-w-screen-xl m-1", "scroll-m-1 min-w-1/2 max-w-screen-xl m-1"],
    ["pointer-events-none p-2 pointer-events-auto", "p-2 pointer-events-auto"],
    ["top-[calc(100%-4px)] top-2", "top-2"],
    ["gap-x-2 gap-4", "gap-4"],
    ["md:w-1/2 w-3 md:w-full", "w-3 md:w-full"],
    ["data-[side=left]:-translate-x-1 data-[side=left]:translate-x-0", "data-[side=left]:translate-x-0"],
    // Classes it does not know are all kept, repeated or not.
    ["group peer group", "group peer group"],
    ["  a   b ", "a b"],
    ["", ""],
  ])("%j gives %j", (list, expected) => {
    expect(mergeClasses(list)).toBe(expected);
  });
});
