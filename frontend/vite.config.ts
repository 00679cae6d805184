import path from "node:path";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { visualizer } from "rollup-plugin-visualizer";
import { defineConfig } from "vitest/config";
import { noPropertyFallback } from "./build-tools/no-property-fallback.ts";
import { noRuntimeStyles } from "./build-tools/no-runtime-styles.ts";

// The host of the service's web site, a setting of the program's build
// (CMake's VANTRO_WEB_HOST); the invitation links and the sign-in form use it.
const webHost = process.env.VANTRO_WEB_HOST || "vantro.example";

// The page ships inside the program and is served from its own scheme under a
// strict content security policy: one module, one stylesheet, no inline data
// URLs (img-src does not allow them), no source maps, no split chunks.
// `VANTRO_BUNDLE_MAP=<file>.html` (or .json) also writes a map of what the
// script is made of, module by module, with raw and brotli sizes (by hand:
// `npm run bundle-map`).
const bundleMap = process.env.VANTRO_BUNDLE_MAP;

export default defineConfig({
  plugins: [
    noRuntimeStyles(),
    react(),
    tailwindcss(),
    noPropertyFallback(),
    ...(bundleMap
      ? [visualizer({ filename: bundleMap, template: bundleMap.endsWith(".json") ? "raw-data" : "treemap", brotliSize: true })]
      : []),
  ],
  resolve: { alias: { "@": path.resolve(import.meta.dirname, "src") } },
  define: { __VANTRO_WEB_HOST__: JSON.stringify(webHost) },
  publicDir: false,
  build: {
    outDir: process.env.VANTRO_PAGE_OUT_DIR ?? "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    sourcemap: false,
    cssCodeSplit: false,
    modulePreload: false,
    reportCompressedSize: false,
    chunkSizeWarningLimit: 2048,
    rolldownOptions: { output: { codeSplitting: false } },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "build-tools/**/*.test.ts"],
  },
});
