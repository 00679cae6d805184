// What every journey file shares: its artifacts folder, the instances it
// starts (all stopped at its end, also after a failure; their logs kept when
// it failed) and the run's display.
import { execFile } from "node:child_process";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterAll, beforeEach, inject } from "vitest";
import { Artifacts } from "./artifacts";
import { Instance, makeHome, sourceDir, type Home, type InstanceOptions } from "./instance";
import { runFolderVariable } from "./processes";

const run = promisify(execFile);

// The report every window test and journey gives on a program when it
// fails (tests/xvfb/explain_program.sh): its log files and, while it still
// runs, where each of its threads waits. On the run's standard error, so
// that the CTest report shows it beside the failure.
async function explain(label: string, instance: Instance): Promise<void> {
  const running = instance.program !== undefined && !instance.program.ended();
  try {
    const { stdout } = await run(
      "bash",
      [join(sourceDir, "tests", "xvfb", "explain_program.sh"), running ? String(instance.program.pid) : "-", ...instance.logFiles()],
      { maxBuffer: 256 * 1024 * 1024 },
    );
    process.stderr.write(`=== ${label} ===\n${stdout}\n`);
  } catch (error) {
    process.stderr.write(`=== ${label}: no report (${String(error)})\n`);
  }
}

// The time the end of a failed journey may take: a backtrace of each
// running program (seconds each, gdb bounded at two minutes) and the stops.
// Within the CTest entry's TIMEOUT (tests/CMakeLists.txt).
const failedEndMs = 300_000;

declare module "vitest" {
  export interface ProvidedContext {
    display: string;
    runDir: string;
  }
}

export interface Journey {
  artifacts: Artifacts;
  display: string;
  // Starts an instance labelled `label` (a later start with the same label
  // replaces the record of the earlier one, which must have been stopped).
  start(label: string, options?: Omit<InstanceOptions, "display">): Promise<Instance>;
  // Stops it and returns the program's exit code.
  stop(label: string): Promise<number | undefined>;
  // Fresh session folders (HOME, XDG) for a person.
  home(label: string): Home;
  // Called at the end, after the instances stopped (the fake's checks).
  onEnd(check: () => Promise<void>): void;
}

export function journey(name: string): Journey {
  process.env[runFolderVariable] = inject("runDir");
  const display = inject("display");
  const artifacts = new Artifacts(name);
  const instances = new Map<string, Instance>();
  // Every instance started, restarts included, for the logs.
  const started: [string, Instance][] = [];
  const ends: (() => Promise<void>)[] = [];
  let failed = false;

  beforeEach(({ onTestFailed }) => {
    onTestFailed(() => {
      failed = true;
    });
  });

  // The instances stop first, then the end checks run (the fake's
  // violations, once no program talks to it any more).
  afterAll(async () => {
    // What each still running program showed when the journey failed.
    if (failed) {
      for (const [label, instance] of started) {
        if (instance.program?.ended() === false) await artifacts.failureShot(label, instance.driver);
        await explain(label, instance);
      }
    }
    await Promise.all(started.map(([, instance]) => instance.stop()));
    try {
      for (const check of ends) await check();
    } catch (error) {
      failed = true;
      throw error;
    } finally {
      if (failed) artifacts.keepLogs(started);
    }
  }, failedEndMs);

  return {
    artifacts,
    display,
    async start(label, options = {}) {
      const home = options.home ?? makeHome(label);
      try {
        const instance = await Instance.start({ ...options, home, label, display });
        instances.set(label, instance);
        started.push([`${label}-${started.filter(([l]) => l === label).length + 1}`, instance]);
        return instance;
      } catch (error) {
        failed = true;
        throw error;
      }
    },
    async stop(label) {
      const instance = instances.get(label);
      if (instance === undefined) return undefined;
      return instance.stop();
    },
    home: (label) => makeHome(label),
    onEnd(check) {
      ends.push(check);
    },
  };
}
