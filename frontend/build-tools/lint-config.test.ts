// @vitest-environment node
// The page's lint configuration (.oxlintrc.json) judged on a small page:
// the raw invoke is the bridge's own, by whatever module name a file outside
// src/bridge/ reaches it, while the bridge itself and the typed calls pass.
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, describe, expect, it } from "vitest";

const pageRoot = path.resolve(import.meta.dirname, "..");
const page = mkdtempSync(path.join(tmpdir(), "lint-config-"));
afterAll(() => rmSync(page, { recursive: true, force: true }));

const config = JSON.parse(readFileSync(path.join(pageRoot, ".oxlintrc.json"), "utf8")) as Record<string, unknown>;
delete config["$schema"];
writeFileSync(path.join(page, ".oxlintrc.json"), JSON.stringify(config));

function writePage(files: Record<string, string>): void {
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(page, name)), { recursive: true });
    writeFileSync(path.join(page, name), text);
  }
}

writePage({
  "src/bridge/invoke.ts": "export function invoke(): void {}\nexport function injected(): void {}\n",
  "src/bridge/index.ts": 'import { injected } from "./invoke";\nexport const listen = injected;\n',
  "src/bridge/commands.ts": 'import { invoke } from "./invoke";\nexport const listAlbums = invoke;\n',
});

// Writes `files` into the small page; the files that oxlint finds at fault.
function flagged(files: Record<string, string>): string[] {
  writePage(files);
  const run = spawnSync(
    process.execPath,
    [path.join(pageRoot, "node_modules/oxlint/bin/oxlint"), "-c", ".oxlintrc.json", "-f", "json", "src"],
    { cwd: page, encoding: "utf8" },
  );
  const report = JSON.parse(run.stdout) as { diagnostics: { filename: string; code: string }[] };
  return report.diagnostics.filter((d) => d.code.includes("no-restricted-imports")).map((d) => d.filename);
}

describe("the raw invoke outside src/bridge/", () => {
  const cases: [string, string, boolean][] = [
    ["the typed calls", 'import { listAlbums } from "@/bridge/commands";\nexport const a = listAlbums;\n', false],
    ["the bridge's other functions", 'import { listen } from "@/bridge";\nexport const a = listen;\n', false],
    ["invoke through the bridge's index", 'import { invoke } from "@/bridge";\nexport const a = invoke;\n', true],
    ["invoke through a relative path to the index", 'import { invoke } from "../bridge/index";\nexport const a = invoke;\n', true],
    ["the module of the raw invoke", 'import { invoke } from "@/bridge/invoke";\nexport const a = invoke;\n', true],
    ["the module of the raw invoke, relative", 'import { invoke } from "../bridge/invoke";\nexport const a = invoke;\n', true],
    ["the module of the raw invoke, with its extension", 'import { invoke } from "../bridge/invoke.ts";\nexport const a = invoke;\n', true],
    ["the injected object through that module", 'import { injected } from "@/bridge/invoke";\nexport const a = injected;\n', true],
    ["that module as a namespace", 'import * as raw from "../bridge/invoke";\nexport const a = raw;\n', true],
    ["that module passed on", 'export { invoke } from "@/bridge/invoke";\n', true],
  ];
  // One lint run judges every case: each in a file of its own.
  const files = Object.fromEntries(cases.map((_, i) => [`src/screens/case${i}.ts`, cases[i]![1]]));
  const faults = flagged(files);

  it.each(cases.map((c, i) => [...c, i] as const))("%s", (_, __, restricted, i) => {
    expect(faults.includes(`src/screens/case${i}.ts`)).toBe(restricted);
  });

  it("leaves the bridge's own modules alone", () => {
    expect(faults.filter((file) => file.startsWith("src/bridge/"))).toEqual([]);
  });
});
