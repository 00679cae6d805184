// Language and theme: A chooses the light theme and Français; the page
// reloads in French and the tray menu follows; after a restart French and
// the light theme are still there (the web view's storage persists).
import { describe, expect, it } from "vitest";
import { trayMenu } from "../lib/desktop";
import type { Instance } from "../lib/instance";
import { journey } from "../lib/journey";
import { signedInSession, type SignedIn } from "../lib/people";
import { initSql } from "../lib/seed";
import { albumScreen, albumWithPhotos, openSettings, shownTheme } from "../lib/screens";

const j = journey("8-language-and-theme");
let session: SignedIn;
let a: Instance;

describe("language and theme", () => {
  it("the chosen theme applies at once", async () => {
    session = await signedInSession(j, "a");
    a = session.a;
    await openSettings(a.driver);
    expect(await shownTheme(a.driver)).toBe("dark");
    await a.driver.clickText("Light", "[data-screen=settings]");
    await a.driver.waitUntil("the light theme", "return document.documentElement.classList.contains('light');");
    expect(await shownTheme(a.driver)).toBe("light");
  });

  it("Français reloads the page in French and the tray follows", async () => {
    // An album with a photo, for a date to read in both languages.
    await a.driver.clickText("Back", "[data-screen=settings]");
    await albumWithPhotos(a, "Été", 1);
    expect(await a.driver.textContent(await a.driver.waitFor(albumScreen, "Jun 2024"))).toMatch(/(^|\D)1 Jun 2024/);
    await openSettings(a.driver);
    expect((await trayMenu(a.busAddress)).map((item) => item.label)).toEqual(["Open Vantro", "Quit"]);

    await a.driver.clickText("Français", "[data-screen=settings]");
    // The reload boots in French: the side bar's user item is "Paramètres".
    await a.driver.waitFor('[data-screen=sidebar-content] button[aria-label="Paramètres"]');
    expect((await trayMenu(a.busAddress)).map((item) => item.label)).toEqual(["Ouvrir Vantro", "Quitter"]);
    expect(await shownTheme(a.driver)).toBe("light");
    // Dates the French way.
    await a.driver.click(await a.driver.waitFor("[data-testid=sidebar] [data-album-id]", "Été"));
    expect(await a.driver.textContent(await a.driver.waitFor(albumScreen, "juin 2024"))).toMatch(/(^|\D)1 juin 2024/);
    await openSettings(a.driver, "Paramètres");
    await j.artifacts.shots(a.driver, "settings-fr");
  });

  it("after a restart the choices are kept", async () => {
    expect(await j.stop("a")).toBe(0);
    a = await j.start("a", {
      home: a.home,
      initSql: initSql({ baseUrl: session.fake.baseUrl, seededUser: session.user }),
    });
    await a.pageReady();
    await a.driver.waitFor("[data-screen=home]");
    expect(await shownTheme(a.driver)).toBe("light");
    await a.driver.waitFor('[data-screen=sidebar-content] button[aria-label="Paramètres"]');
    expect((await trayMenu(a.busAddress)).map((item) => item.label)).toEqual(["Ouvrir Vantro", "Quitter"]);
  });
});
