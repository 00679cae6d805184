// The browser suite: the production build of the page in Debian's chromium,
// driven by playwright-core, two test files at a time. With
// VANTRO_SCREENSHOT_DIR set (make screenshots) it takes the screenshots
// instead.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    root: import.meta.dirname,
    include: process.env.VANTRO_SCREENSHOT_DIR ? ["**/*.shots.ts"] : ["**/*.e2e.ts"],
    environment: "node",
    pool: "forks",
    maxWorkers: 2,
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
