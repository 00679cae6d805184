// Language and theme: A chooses the light theme and Français; the page
// reloads in French and the tray menu follows; after a restart French and
// the light theme are still there (the web view's storage persists), and the
// album's cover, a photo from the user's own folder, shows on the home screen.
import { describe, expect, it } from "vitest";
import { trayMenu } from "../lib/desktop";
import type { Instance } from "../lib/instance";
import { journey } from "../lib/journey";
import { signedInSession, type SignedIn } from "../lib/people";
import { initSql } from "../lib/seed";
import { albumScreen, albumWithPhotos, openSettings, shownTheme } from "../lib/screens";
import { budgets } from "../lib/budgets";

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

  it("after a restart the choices are kept, and a cover from the user's folder shows", async () => {
    expect(await j.stop("a")).toBe(0);
    // The album's photo, added from a folder of the user's (outside the
    // program's storage and the download root), becomes its cover.
    const cover =
      "UPDATE albums SET cover_album_file_id = (SELECT min(id) FROM album_files WHERE album_id = albums.id), " +
      "has_cover_photo = 1 WHERE caption = 'Été';";
    a = await j.start("a", {
      home: a.home,
      initSql: `${initSql({ baseUrl: session.fake.baseUrl, seededUser: session.user })}\n${cover}\n`,
    });
    await a.pageReady();
    await a.driver.waitFor("[data-screen=home]");
    // Before the album is opened: the card swaps its thumbnail for the photo
    // only once the photo's path has loaded.
    await a.driver.waitUntil(
      "the cover photo on the home screen",
      `const img = document.querySelector("[data-screen=home] [data-album-id] img");
       return img !== null && img.src.endsWith("/photo-1.jpg") && img.complete && img.naturalWidth > 0;`,
      budgets.syncMs,
    );
    expect(await shownTheme(a.driver)).toBe("light");
    await a.driver.waitFor('[data-screen=sidebar-content] button[aria-label="Paramètres"]');
    expect((await trayMenu(a.busAddress)).map((item) => item.label)).toEqual(["Ouvrir Vantro", "Quitter"]);
  });
});
