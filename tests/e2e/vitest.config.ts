// The end-to-end journeys: the program that `make build` makes, on one
// virtual display for the run, driven through WebKitWebDriver against the
// fake service. Run by tests/e2e/run.sh (CTest e2e_journeys), which finds
// Vitest in frontend/node_modules: this folder has no packages of its own.
// Two journeys at a time (each starts one or more programs).
export default {
  // Vite's cache in the build folder, not beside the sources.
  cacheDir: `${process.env.VANTRO_BUILD_DIR ?? "../../build"}/e2e-vite-cache`,
  test: {
    root: import.meta.dirname,
    // The journeys, and the tests of the fake service's client.
    include: ["journeys/**/*.e2e.ts", "lib/**/*.test.ts"],
    globalSetup: ["./lib/global-setup.ts"],
    environment: "node",
    pool: "forks",
    maxWorkers: 2,
    fileParallelism: true,
    // A journey's own bound is far above the sum of its waits (lib/budgets.ts
    // bounds each one), so that on a slow machine a miss names what was
    // waited for rather than the journey running out of time as a whole.
    testTimeout: 480_000,
    hookTimeout: 300_000,
    reporters: ["default"],
  },
};
