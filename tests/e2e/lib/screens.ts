// Ways through the page that several journeys take.
import type { Instance } from "./instance";
import type { Driver } from "./webdriver";
import { budgets } from "./budgets";
import { waitFor } from "./processes";

export const albumScreen = "[data-screen=album-detail]";

// From the home screen: a new album made through add-or-join, opened from
// the side bar, with `count` sample photos added through the chooser (the
// test's answer queue); resolves once their tiles show.
export async function albumWithPhotos(a: Instance, name: string, count: number): Promise<void> {
  const driver = a.driver;
  await driver.click(await driver.waitFor("[data-screen=home] button[aria-label='Add album']"));
  await driver.waitFor("[role=dialog]");
  await driver.type("[role=dialog] input[placeholder='Album name or url']", name);
  await driver.clickText("Create", "[role=dialog]");
  await driver.click(await driver.waitFor("[data-testid=sidebar] [data-album-id]", name));
  await driver.waitFor(albumScreen);
  a.queueChooserAnswer(await a.makePhotos(name, count));
  await driver.clickText("Add photos", albumScreen);
  await driver.waitUntil(
    `${count} tiles`,
    `return document.querySelectorAll("${albumScreen} [data-photo-id]").length === ${count};`,
    budgets.syncMs,
  );
}

// The side bar's user item leads to the user settings.
export async function openSettings(driver: Driver, settingsLabel = "Settings"): Promise<void> {
  await driver.click(await driver.waitFor(`[data-screen=sidebar-content] button[aria-label="${settingsLabel}"]`));
  await driver.waitFor("[data-screen=settings]");
}

// The theme the page shows: the root element's class.
export function shownTheme(driver: Driver): Promise<string> {
  return driver.execute<string>(
    "const c = document.documentElement.classList; return c.contains('light') ? 'light' : c.contains('dark') ? 'dark' : '';",
  );
}

// Waits until the sync engine has nothing left to do (its four counters at
// zero) and the side bar's banner has gone.
export async function waitForSyncIdle(instance: Instance, timeoutMs = budgets.syncMs): Promise<void> {
  let state = "";
  const idle = await waitFor(async () => {
    state = await instance.driver.executeAsync<string>(
      `const done = arguments[arguments.length - 1];
       const banner = document.querySelector("[data-testid=sync-banner]");
       window.__VANTRO__.invoke("get_sync_counts", {}).then(
         (counts) => done(JSON.stringify({ counts, banner: banner === null ? null : banner.textContent })),
         (error) => done(JSON.stringify({ error: String(error) })));`,
    );
    const seen = JSON.parse(state) as { counts?: Record<string, number>; banner?: string | null };
    return seen.counts !== undefined && Object.values(seen.counts).every((n) => n === 0) && seen.banner === null;
  }, timeoutMs);
  if (!idle) throw new Error(`${instance.options.label} did not finish syncing: ${state}`);
}
