// The run: one Xvfb for all journeys and a folder for their sessions; at the
// end, the check that nothing the journeys started is left running.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startDisplay } from "./display";
import { groupAlive, killGroup, markedProcesses, recordedGroups, runFolderVariable } from "./processes";

interface Project {
  provide(key: string, value: string): void;
}

export default async function setup(project: Project): Promise<() => Promise<void>> {
  const runDir = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), "vantro-e2e-"));
  process.env[runFolderVariable] = runDir;
  const display = await startDisplay(join(runDir, "xvfb.log"));
  project.provide("display", display.name);
  project.provide("runDir", runDir);

  return async () => {
    await killGroup(display.server);
    const left: string[] = [];
    for (const group of recordedGroups(runDir)) {
      if (!groupAlive(group.pid)) continue;
      left.push(`process group ${group.pid} (${group.name})`);
      try {
        process.kill(-group.pid, "SIGKILL");
      } catch {
        // Gone meanwhile.
      }
    }
    for (const line of markedProcesses(runDir)) {
      left.push(line);
      try {
        process.kill(Number(line.split(" ")[0]), "SIGKILL");
      } catch {
        // Gone meanwhile.
      }
    }
    rmSync(runDir, { recursive: true, force: true });
    if (left.length > 0) {
      // Vitest reports an error thrown here but keeps its exit code: the run
      // fails through the exit code as well.
      process.exitCode = 1;
      throw new Error(`the journeys left processes running:\n${left.join("\n")}`);
    }
  };
}
