// @vitest-environment node
import { describe, expect, it } from "vitest";
import { withoutPropertyFallback } from "./no-property-fallback";

const registered =
  '@property --tw-scale-x{syntax:"*";inherits:false;initial-value:1}@property --tw-ring-color{syntax:"*";inherits:false}';
const fallback =
  "@layer properties{@supports (((-webkit-hyphens:none)) and (not (margin-trim:block))){" +
  "*,:before,:after,::backdrop{--tw-scale-x:1;--tw-ring-color:initial}}}";
const rules = ".shrunk{--tw-scale-x:50%;scale:var(--tw-scale-x)}";

describe("the style sheet's fallback for engines without @property", () => {
  it("is left out when the sheet registers every property it declares, the rest kept as it was", () => {
    expect(withoutPropertyFallback(fallback + rules + registered)).toBe(rules + registered);
  });

  it("leaves a sheet without the block as it is", () => {
    expect(withoutPropertyFallback(rules + registered)).toBe(rules + registered);
  });

  it.each([
    ["declares a property the sheet does not register", fallback.replace("--tw-ring-color:initial", "--tw-blur:initial"), /--tw-blur/],
    ["does not end", fallback.slice(0, -1), /does not end/],
  ])("fails the build when the block %s", (_what, block, message) => {
    expect(() => withoutPropertyFallback(block + rules + registered)).toThrow(message);
  });
});
