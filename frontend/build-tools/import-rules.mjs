// The page's import rule that no stock lint rule holds: a type is imported
// from the module that declares it, never through a module that re-exports
// it. A re-export ties the importer to a module it does not need, which is
// how the page's import circles came about (a component importing a form's
// type from another component that imports it back).
//
//   node build-tools/import-rules.mjs <folder>...   prints each violation; exit 1 when any
//
// Module names resolve as the page's build resolves them: relative, or "@/"
// for src/, with the extensions .ts, .tsx and a folder's index. Imports of
// packages are not judged.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { parseSync } from "oxc-parser";

const pageRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

/** The TypeScript files below `folder`, node_modules left out. */
export function sourceFiles(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) return entry.name === "node_modules" ? [] : sourceFiles(full);
    return /\.tsx?$/.test(entry.name) && !entry.name.endsWith(".d.ts") ? [full] : [];
  });
}

/** The file that `request` names from `importer`, or null for a package or a name that resolves to nothing. */
export function resolveModule(request, importer, srcRoot) {
  let base;
  if (request.startsWith("@/")) base = path.join(srcRoot, request.slice(2));
  else if (request.startsWith("./") || request.startsWith("../") || request === "." || request === "..")
    base = path.resolve(path.dirname(importer), request);
  else return null;
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, path.join(base, "index.ts"), path.join(base, "index.tsx")]) {
    if (existsSync(candidate) && statSync(candidate).isFile()) return candidate;
  }
  return null;
}

/**
 * What a module exports by name: "declared" for its own declarations,
 * otherwise the module request it re-exports the name from; `stars` are the
 * requests of its `export * from`.
 */
function exportsOf(file, source) {
  const parsed = parseSync(file, source);
  const named = new Map();
  const stars = [];
  for (const statement of parsed.module.staticExports) {
    for (const entry of statement.entries) {
      if (entry.exportName.kind === "None" && entry.moduleRequest) {
        stars.push(entry.moduleRequest.value);
      } else if (entry.exportName.name) {
        named.set(entry.exportName.name, entry.moduleRequest ? entry.moduleRequest.value : "declared");
      }
    }
  }
  return { named, stars, imports: parsed.module.staticImports, errors: parsed.errors };
}

/**
 * The violations among `files` (all of them read with `read`, so that tests
 * can hand in sources): each type import of a name that its module only
 * re-exports, with the module that declares it where that can be found.
 */
export function typeImportViolations(files, { srcRoot = path.join(pageRoot, "src"), read = (f) => readFileSync(f, "utf8") } = {}) {
  const cache = new Map();
  const moduleOf = (file) => {
    if (!cache.has(file)) cache.set(file, exportsOf(file, read(file)));
    return cache.get(file);
  };
  // The file that declares `name` as seen from `file`, following re-exports.
  const declaring = (file, name, seen = new Set()) => {
    if (seen.has(file)) return null;
    seen.add(file);
    const module = moduleOf(file);
    const from = module.named.get(name);
    if (from === "declared") return file;
    const requests = from !== undefined ? [from] : module.stars;
    for (const request of requests) {
      const target = resolveModule(request, file, srcRoot);
      const found = target && declaring(target, name, seen);
      if (found) return found;
    }
    return null;
  };

  const violations = [];
  for (const file of files) {
    const module = moduleOf(file);
    for (const error of module.errors) violations.push(`${file}: cannot be read: ${error.message}`);
    for (const statement of module.imports) {
      const target = resolveModule(statement.moduleRequest.value, file, srcRoot);
      if (!target) continue;
      for (const entry of statement.entries) {
        if (!entry.isType || entry.importName.kind !== "Name") continue;
        const name = entry.importName.name;
        if (moduleOf(target).named.get(name) === "declared") continue;
        const home = declaring(target, name);
        if (home === null) continue;  // not exported at all: the type check says so
        violations.push(
          `${path.relative(path.dirname(srcRoot), file)}: the type ${name} is imported through ${statement.moduleRequest.value}, ` +
            `which re-exports it; import it from ${path.relative(path.dirname(srcRoot), home)}`,
        );
      }
    }
  }
  return violations;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const folders = process.argv.slice(2);
  if (folders.length === 0) {
    console.error("usage: node build-tools/import-rules.mjs <folder>...");
    process.exit(2);
  }
  const files = folders.flatMap((folder) => sourceFiles(path.resolve(folder)));
  const violations = typeImportViolations(files);
  for (const violation of violations) console.error(violation);
  if (violations.length > 0) process.exit(1);
  console.log(`import rules: ${files.length} files, no type imported through a re-export`);
}
