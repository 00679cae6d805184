// The signed-in start-up and memory benchmark (home_startup_bench.ts): run by
// hand through the CMake target startup_page_bench (`make bench`), never by
// `make test`. It borrows the end-to-end harness (tests/e2e/lib) and its run
// set-up: one Xvfb for the whole run, and the check that nothing is left
// running at its end. Vitest comes from frontend/node_modules.
export default {
  cacheDir: `${process.env.VANTRO_BUILD_DIR ?? "../../build"}/startup-bench-vite-cache`,
  test: {
    root: import.meta.dirname,
    include: ["home_startup_bench.ts"],
    globalSetup: ["../../tests/e2e/lib/global-setup.ts"],
    environment: "node",
    pool: "forks",
    maxWorkers: 1,
    fileParallelism: false,
    // The figures are printed as they come, not gathered by Vitest.
    disableConsoleIntercept: true,
    // Preparing the albums and the runs take many minutes.
    testTimeout: 3_600_000,
    hookTimeout: 1_800_000,
    reporters: ["default"],
  },
};
