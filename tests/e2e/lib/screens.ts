// Ways through the page that several journeys take.
import type { Driver } from "./webdriver";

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
