// What a journey leaves in build/e2e-artifacts/<journey>/: screenshots of its
// screens, light and dark, when screenshots are on (make screenshots), and
// the programs' logs when it failed.
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { buildDir, type Instance } from "./instance";
import type { Driver } from "./webdriver";

export const screenshotsOn = process.env.VANTRO_E2E_SCREENSHOTS === "1";

export class Artifacts {
  readonly folder: string;

  constructor(journey: string) {
    this.folder = join(buildDir, "e2e-artifacts", journey);
    rmSync(this.folder, { recursive: true, force: true });
    mkdirSync(this.folder, { recursive: true });
  }

  // The screen as it is, once light and once dark (the theme is one class on
  // the root element), then the theme as it was. Nothing when screenshots
  // are off.
  async shots(driver: Driver, screen: string): Promise<void> {
    if (!screenshotsOn) return;
    const was = await driver.execute<string>("return document.documentElement.className;");
    try {
      for (const theme of ["light", "dark"] as const) {
        await driver.executeAsync(
          `const [theme, done] = arguments;
           const root = document.documentElement;
           root.classList.remove("light", "dark");
           root.classList.add(theme);
           requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`,
          theme,
        );
        writeFileSync(join(this.folder, `${screen}-${theme}.png`), await driver.screenshot());
      }
    } finally {
      await driver.execute("document.documentElement.className = arguments[0];", was);
    }
  }

  // The view as it is, whatever the screenshot setting (a failed journey).
  async failureShot(label: string, driver: Driver | undefined): Promise<void> {
    if (driver === undefined) return;
    try {
      writeFileSync(join(this.folder, `${label}-at-failure.png`), await driver.screenshot());
    } catch {
      // The session is gone with the program.
    }
  }

  // The instances' logs, one file each.
  keepLogs(instances: Iterable<[string, Instance]>): void {
    for (const [label, instance] of instances) {
      writeFileSync(join(this.folder, `${label}.log`), instance.logs());
    }
  }

  write(name: string, text: string): void {
    writeFileSync(join(this.folder, name), text);
  }
}
