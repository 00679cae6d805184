// @vitest-environment node
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { styleEdits } from "./no-runtime-styles";

const modules = path.resolve(import.meta.dirname, "../node_modules");

// The files the page's build takes from each package (their "module" entries).
const shipped = [
  "sonner/dist/index.mjs",
  "input-otp/dist/index.mjs",
  "@radix-ui/react-select/dist/index.mjs",
  "@radix-ui/react-scroll-area/dist/index.mjs",
];

describe("packages that make <style> elements", () => {
  it.each(shipped)("%s still holds the text each of its edits replaces", (file) => {
    const code = readFileSync(path.join(modules, file), "utf8");
    const edits = styleEdits.filter((edit) => edit.file.test("/node_modules/" + file));
    expect(edits.length).toBeGreaterThan(0);
    for (const edit of edits) expect(code).toContain(edit.find);
  });

  it("the stand-in of react-style-singleton offers what its users import", async () => {
    const standIn = await import("../src/shell/style-singleton");
    const users = [
      "react-remove-scroll-bar/dist/es2015/component.js",
      "react-remove-scroll/dist/es2015/SideEffect.js",
    ];
    for (const user of users) {
      const code = readFileSync(path.join(modules, user), "utf8");
      const imported = /import \{([^}]*)\} from 'react-style-singleton'/.exec(code)?.[1] ?? "";
      const names = imported.split(",").map((name) => name.trim()).filter(Boolean);
      expect(names.length).toBeGreaterThan(0);
      for (const name of names) expect(standIn).toHaveProperty(name);
    }
  });
});
