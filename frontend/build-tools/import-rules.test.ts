// @vitest-environment node
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, describe, expect, it } from "vitest";
// @ts-expect-error: a plain module of the build tools, without type declarations
import { rawInvokeViolations, typeImportViolations } from "./import-rules.mjs";

// A small page: forms.ts declares Form; the other modules pass it on in each
// way a module can re-export a type.
const page = mkdtempSync(path.join(tmpdir(), "import-rules-"));
const src = path.join(page, "src");
const modules: Record<string, string> = {
  "bridge/forms.ts": "export interface Form { id: number }\nexport const value = 1;\n",
  "components/named.ts": 'export type { Form } from "@/bridge/forms";\n',
  "components/passed-on.ts": 'import type { Form } from "@/bridge/forms";\nexport type { Form };\nexport const x = 1;\n',
  "components/star/index.ts": 'export type * from "../../bridge/forms";\n',
  "components/values.ts": 'export { value } from "@/bridge/forms";\n',
  "components/chain.ts": 'export type { Form } from "./named";\n',
  "components/aliased.ts": 'export type { Form as Shape } from "@/bridge/forms";\n',
  "components/renamed.ts": 'import { Form as F, value as v } from "@/bridge/forms";\nexport { F as Shape, v as amount };\n',
  "components/namespace.ts": 'export * as forms from "@/bridge/forms";\n',
  "bridge/invoke.ts": "export function invoke(): void {}\nexport function injected(): void {}\n",
  "bridge/index.ts": 'import { injected } from "./invoke";\nexport const listen = injected;\n',
  "bridge/commands.ts": 'import { invoke } from "./invoke";\nexport const listAlbums = invoke;\n',
  "bridge/passing.ts": 'export { invoke as call } from "./invoke";\n',
  "components/passes-on.ts": 'export { call } from "@/bridge/passing";\n',
};
for (const [name, text] of Object.entries(modules)) {
  mkdirSync(path.dirname(path.join(src, name)), { recursive: true });
  writeFileSync(path.join(src, name), text);
}
afterAll(() => rmSync(page, { recursive: true, force: true }));

function violationsOf(importer: string): string[] {
  const file = path.join(src, "screens/importer.ts");
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, importer);
  return typeImportViolations([file], { srcRoot: src });
}

describe("type imports through a re-export", () => {
  it.each([
    ["from the declaring module", 'import type { Form } from "@/bridge/forms";', null],
    ["inline, from the declaring module", 'import { value, type Form } from "../bridge/forms";', null],
    ["without type, from the declaring module", 'import { Form } from "@/bridge/forms";', null],
    ["a value through a re-export", 'import { value } from "@/components/values";', null],
    ["a value through a renamed binding exported again", 'import { amount } from "@/components/renamed";', null],
    ["a namespace re-exported", 'import { forms } from "@/components/namespace";', null],
    ["a package's type", 'import type { ReactNode } from "react";', null],
    ["through export type { } from", 'import type { Form } from "@/components/named";', "Form"],
    ["through an imported binding exported again", 'import { x, type Form } from "@/components/passed-on";', "Form"],
    ["through export type * of a folder's index", 'import type { Form } from "@/components/star";', "Form"],
    ["through a chain of re-exports", 'import type { Form as F } from "../components/chain";', "Form"],
    ["through an aliased re-export", 'import type { Shape } from "@/components/aliased";', "Shape"],
    ["without type, through export type { } from", 'import { Form } from "@/components/named";', "Form"],
    ["without type, through an aliased re-export", 'import { Shape as S } from "@/components/aliased";', "Shape"],
    ["without type, through a renamed binding exported again", 'import { Shape } from "@/components/renamed";', "Shape"],
    ["without type, through export type * of a folder's index", 'import { Form } from "../components/star";', "Form"],
  ])("%s", (_, importer, name) => {
    const violations = violationsOf(`${importer}\nexport {};\n`);
    if (name === null) {
      expect(violations).toEqual([]);
    } else {
      expect(violations).toHaveLength(1);
      expect(violations[0]).toContain(`the type ${name} is imported through`);
      expect(violations[0]).toContain("import it from src/bridge/forms.ts");
    }
  });
});

// Every spelling of a name that resolves to the raw invoke's module, as the
// bundler resolves it: the rule judges the file, not the text.
describe("the raw invoke outside src/bridge/", () => {
  function rawInvokeOf(importer: string, at = "screens/importer.ts"): string[] {
    const file = path.join(src, at);
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, importer);
    return rawInvokeViolations([file], { srcRoot: src });
  }

  it.each([
    ["the typed calls", 'import { listAlbums } from "@/bridge/commands";', false],
    ["the bridge's other functions", 'import { listen } from "@/bridge";', false],
    ["a type of another bridge module", 'import type { Form } from "@/bridge/forms";', false],
    ["the module, by its alias", 'import { invoke } from "@/bridge/invoke";', true],
    ["the module, relative", 'import { invoke } from "../bridge/invoke";', true],
    ["the module, with its extension", 'import { invoke } from "../bridge/invoke.ts";', true],
    ["the module, as its script's name", 'import { invoke } from "@/bridge/invoke.js";', true],
    ["the module, through a dot segment", 'import { invoke } from "../bridge/./invoke";', true],
    ["the module, through a folder and back", 'import { invoke } from "../screens/../bridge/invoke";', true],
    ["the module, from the page's root", 'import { invoke } from "/src/bridge/invoke";', true],
    ["another name of the module", 'import { injected } from "@/bridge/invoke";', true],
    ["the module as a namespace", 'import * as raw from "../bridge/invoke";', true],
    ["the module for its side effects", 'import "../bridge/invoke";', true],
    ["the module passed on", 'export { invoke } from "@/bridge/invoke";', true],
    ["the module passed on whole", 'export * from "@/bridge/invoke.js";', true],
    ["the module imported when called", 'export const later = () => import("../bridge/./invoke");', true],
    ["the raw invoke under another name, through a bridge module", 'import { call } from "@/bridge/passing";', true],
    ["the same, passed on again", 'import { call } from "@/components/passes-on";', true],
  ])("%s", (_, importer, restricted) => {
    const violations = rawInvokeOf(`${importer}\nexport {};\n`);
    expect(violations).toHaveLength(restricted ? 1 : 0);
    if (restricted) expect(violations[0]).toContain("@/bridge/commands");
  });

  it("leaves the bridge's own modules alone", () => {
    expect(rawInvokeOf('import { invoke } from "./invoke";\nexport const c = invoke;\n', "bridge/own.ts")).toEqual([]);
  });
});
