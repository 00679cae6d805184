// The page runs under a content security policy without 'unsafe-inline', so a
// <style> element made at run time is refused (and reported as a violation).
// Several packages make one, by DOM calls or by rendering a React <style>:
// their rules live in src/shell/package-styles.css instead, and this plugin
// keeps the packages from making the elements.
//
// Each edit names the exact text it replaces: when an update of a package
// changes that text the build fails here instead of shipping a page whose
// styles are refused.
import path from "node:path";
import type { Plugin } from "vite";

interface Edit {
  // The package's file, as a path ending below node_modules.
  file: RegExp;
  find: string;
  replace: string;
}

export const styleEdits: Edit[] = [
  {
    // sonner inserts its whole stylesheet when the module is first imported.
    file: /\/node_modules\/sonner\/dist\/index\.m?js$/,
    find: "function __insertCSS(code) {",
    replace: "function __insertCSS(code) {\n  return;",
  },
  {
    // input-otp adds #input-otp-style on first mount unless it exists.
    file: /\/node_modules\/input-otp\/dist\/index\.m?js$/,
    find: '!document.getElementById("input-otp-style")',
    replace: "false",
  },
  {
    // input-otp also renders a <noscript><style> fallback, a real <style>
    // element when React makes it.
    file: /\/node_modules\/input-otp\/dist\/index\.m?js$/,
    find: 'e.createElement("noscript",null,e.createElement("style",null,y))',
    replace: "null",
  },
  {
    // radix Select renders a <style> hiding its viewport's scroll bar.
    file: /\/node_modules\/@radix-ui\/react-select\/dist\/index\.m?js$/,
    find: "      /* @__PURE__ */ jsx(\n        \"style\",\n        {\n          dangerouslySetInnerHTML: {\n            __html: `[data-radix-select-viewport]{scrollbar-width:none;-ms-overflow-style:none;-webkit-overflow-scrolling:touch;}[data-radix-select-viewport]::-webkit-scrollbar{display:none}`\n          },\n          nonce\n        }\n      ),\n",
    replace: "      null,\n",
  },
  {
    // radix ScrollArea does the same for its viewport.
    file: /\/node_modules\/@radix-ui\/react-scroll-area\/dist\/index\.m?js$/,
    find: "    return /* @__PURE__ */ jsx(\n      \"style\",\n      {\n        dangerouslySetInnerHTML: {\n          __html: `[data-radix-scroll-area-viewport]{scrollbar-width:none;-ms-overflow-style:none;-webkit-overflow-scrolling:touch;}[data-radix-scroll-area-viewport]::-webkit-scrollbar{display:none}`\n        },\n        nonce\n      }\n    );\n",
    replace: "    return null;\n",
  },
];

// react-style-singleton (the scroll lock of radix dialogs, through
// react-remove-scroll) is replaced whole by a version that makes nothing.
const styleSingletonStandIn = path.resolve(import.meta.dirname, "../src/shell/style-singleton.ts");

export function noRuntimeStyles(): Plugin {
  return {
    name: "vantro-no-runtime-styles",
    enforce: "pre",
    async resolveId(source, importer) {
      if (source === "react-style-singleton" && importer !== styleSingletonStandIn) return styleSingletonStandIn;
      return null;
    },
    transform(code, id) {
      const file = id.split("?")[0]!.replaceAll("\\", "/");
      let edited = code;
      for (const edit of styleEdits) {
        if (!edit.file.test(file)) continue;
        if (!edited.includes(edit.find)) {
          this.error(`${file} no longer contains "${edit.find}": check how it makes its <style> element`);
        }
        edited = edited.replace(edit.find, edit.replace);
      }
      return edited === code ? null : { code: edited, map: null };
    },
  };
}
