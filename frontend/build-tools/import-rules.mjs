// The page's import rules that no stock lint rule holds, both judged on the
// file an import resolves to, not on how its name is spelled:
// - a type is imported from the module that declares it, never through a
//   module that re-exports it. A re-export ties the importer to a module it
//   does not need, which is how the page's import circles came about (a
//   component importing a form's type from another component that imports it
//   back);
// - only src/bridge/ reaches the module of the raw invoke (src/bridge/invoke.ts)
//   or a name declared there: the page calls the program through the typed
//   functions of @/bridge/commands. The lint configuration's pattern for it
//   matches spellings; this rule matches files, so that no spelling
//   ("@/bridge/invoke.js", "../bridge/./invoke", ...) gets past.
//
//   node build-tools/import-rules.mjs <folder>...   prints each violation; exit 1 when any
//
// Module names resolve as the page's build resolves them: relative, "@/" for
// src/, or "/" for the page's root, with the extensions .ts, .tsx and a
// folder's index, and a ".js" or ".jsx" name standing for its TypeScript
// file. Imports of packages are not judged.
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
  else if (request.startsWith("/")) base = path.join(path.dirname(srcRoot), request);
  else return null;
  const script = base.replace(/\.jsx?$/, "");
  const candidates = [base, `${base}.ts`, `${base}.tsx`, path.join(base, "index.ts"), path.join(base, "index.tsx")];
  if (script !== base) candidates.push(`${script}.ts`, `${script}.tsx`);
  for (const candidate of candidates) {
    if (existsSync(candidate) && statSync(candidate).isFile()) return candidate;
  }
  return null;
}

/**
 * What a module exports by name: { declared, isType } for its own
 * declarations (isType for an interface or a type alias), otherwise
 * { request, name, isType } for a name it re-exports (`name` as the other
 * module calls it; isType for `export type`), or { namespace } for
 * `export * as`; `stars` are the requests of its `export * from`.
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
        let exported;
        if (!entry.moduleRequest) exported = { declared: true, isType: entry.isType };
        else if (entry.importName.kind === "Name")
          exported = { request: entry.moduleRequest.value, name: entry.importName.name, isType: entry.isType };
        else exported = { namespace: true };
        named.set(entry.exportName.name, exported);
      }
    }
  }
  // The requests of import("..."), where the name is a plain string.
  const dynamic = parsed.module.dynamicImports
    .map((d) => source.slice(d.moduleRequest.start, d.moduleRequest.end))
    .filter((text) => /^(["'`])[^"'`$]*\1$/.test(text))
    .map((text) => text.slice(1, -1));
  // What the module passes on from others: { request, name } (name null for
  // `export *` and `export * as`).
  const reexports = parsed.module.staticExports.flatMap((statement) =>
    statement.entries
      .filter((entry) => entry.moduleRequest)
      .map((entry) => ({
        request: entry.moduleRequest.value,
        name: entry.importName.kind === "Name" ? entry.importName.name : null,
      })),
  );
  return { named, stars, imports: parsed.module.staticImports, dynamic, reexports, errors: parsed.errors };
}

// Reads modules once each (through `read`) and follows their re-exports.
function reader(srcRoot, read) {
  const cache = new Map();
  const moduleOf = (file) => {
    if (!cache.has(file)) cache.set(file, exportsOf(file, read(file)));
    return cache.get(file);
  };
  // Where `name` of `file` is declared, following re-exports (and the names
  // they give): { file, isType }, or null.
  const declaring = (file, name, seen = new Set()) => {
    const key = `${file}\0${name}`;
    if (seen.has(key)) return null;
    seen.add(key);
    const module = moduleOf(file);
    const exported = module.named.get(name);
    if (exported?.declared) return { file, isType: exported.isType };
    if (exported?.namespace) return null;
    const requests = exported !== undefined ? [[exported.request, exported.name]] : module.stars.map((r) => [r, name]);
    for (const [request, as] of requests) {
      const target = resolveModule(request, file, srcRoot);
      const found = target && declaring(target, as, seen);
      if (found) return { file: found.file, isType: found.isType || (exported?.isType ?? false) };
    }
    return null;
  };

  return { moduleOf, declaring };
}

/**
 * The violations among `files` (all of them read with `read`, so that tests
 * can hand in sources): each import of a type through a module that only
 * re-exports it, with the module that declares it where that can be found.
 * A type is an interface or a type alias, a name re-exported with
 * `export type`, or any name imported with `type`; it counts whether the
 * import says `type` or not, and under whatever name the re-export gives it.
 */
export function typeImportViolations(files, { srcRoot = path.join(pageRoot, "src"), read = (f) => readFileSync(f, "utf8") } = {}) {
  const { moduleOf, declaring } = reader(srcRoot, read);

  const violations = [];
  for (const file of files) {
    const module = moduleOf(file);
    for (const error of module.errors) violations.push(`${file}: cannot be read: ${error.message}`);
    for (const statement of module.imports) {
      const target = resolveModule(statement.moduleRequest.value, file, srcRoot);
      if (!target) continue;
      for (const entry of statement.entries) {
        if (entry.importName.kind !== "Name") continue;
        const name = entry.importName.name;
        if (moduleOf(target).named.get(name)?.declared) continue;
        const home = declaring(target, name);
        if (home === null) continue;  // not exported at all (the type check says so), or a namespace
        if (!entry.isType && !home.isType) continue;  // a value may come through a re-export
        violations.push(
          `${path.relative(path.dirname(srcRoot), file)}: the type ${name} is imported through ${statement.moduleRequest.value}, ` +
            `which re-exports it; import it from ${path.relative(path.dirname(srcRoot), home.file)}`,
        );
      }
    }
  }
  return violations;
}

/**
 * The violations among `files` of the bridge's door: a file outside
 * src/bridge/ whose import, re-export or import() resolves to the raw
 * invoke's module, or that imports a name declared there through another
 * module's re-export.
 */
export function rawInvokeViolations(files, { srcRoot = path.join(pageRoot, "src"), read = (f) => readFileSync(f, "utf8") } = {}) {
  const { moduleOf, declaring } = reader(srcRoot, read);
  const bridge = path.join(srcRoot, "bridge") + path.sep;
  const rawModules = ["invoke.ts", "invoke.tsx"].map((name) => path.join(bridge, name));
  const shown = (file) => path.relative(path.dirname(srcRoot), file);
  const violations = [];
  for (const file of files) {
    if (file.startsWith(bridge)) continue;
    const module = moduleOf(file);
    for (const error of module.errors) violations.push(`${file}: cannot be read: ${error.message}`);
    // Every module named, and the names taken from each by name.
    const named = [
      ...module.imports.flatMap((statement) => [
        { request: statement.moduleRequest.value, name: null },
        ...statement.entries
          .filter((entry) => entry.importName.kind === "Name")
          .map((entry) => ({ request: statement.moduleRequest.value, name: entry.importName.name })),
      ]),
      ...module.reexports,
      ...module.dynamic.map((request) => ({ request, name: null })),
    ];
    const found = new Set();
    for (const { request, name } of named) {
      const target = resolveModule(request, file, srcRoot);
      if (!target) continue;
      if (rawModules.includes(target)) {
        found.add(
          `${shown(file)}: ${request} is the module of the raw invoke; only src/bridge/ reaches it: ` +
            "call the program through the typed functions of @/bridge/commands",
        );
      } else if (name !== null && rawModules.includes(declaring(target, name)?.file)) {
        found.add(
          `${shown(file)}: ${name} through ${request} is the raw invoke's; ` +
            "call the program through the typed functions of @/bridge/commands",
        );
      }
    }
    violations.push(...found);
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
  // A file that cannot be read is reported by both rules: once is enough.
  const violations = [...new Set([...typeImportViolations(files), ...rawInvokeViolations(files)])];
  for (const violation of violations) console.error(violation);
  if (violations.length > 0) process.exit(1);
  console.log(`import rules: ${files.length} files, no type imported through a re-export, the raw invoke the bridge's own`);
}
