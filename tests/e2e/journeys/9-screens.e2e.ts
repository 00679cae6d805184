// A visit of the screens no other journey passes, for their pictures (with
// screenshots on): A, admin of the organisation with id 3, makes an album
// with three photos and goes through the viewer with its details, the album
// settings with their members and event log, the sharing dialog, and the
// user settings' organisations, download-policy editor and folder import.
// Each step still checks that its screen shows what it should.
import { describe, expect, it } from "vitest";
import type { Instance } from "../lib/instance";
import { journey } from "../lib/journey";
import { signedInSession, withFake } from "../lib/people";
import { albumScreen as album, albumWithPhotos, openSettings, waitForSyncIdle } from "../lib/screens";
import type { Fake } from "../lib/fake";
import { budgets } from "../lib/budgets";

const j = journey("9-screens");
let a: Instance;
let fake: Fake;

// The album toolbar's menu. Its trigger opens on the press, and a view that
// is still settling (a dialog's focus given back, the album view drawn again
// once its data is in) can close the menu again or replace the trigger. So
// each press waits until the tasks it queued and a frame have run, and then
// for the menu or for the trigger to say it is closed (or to be gone): only
// then is the press made again, so that a press never closes a menu that is
// opening. The same holds when the menu goes (or its item is replaced)
// before the item could be chosen.
const moreActionsTrigger = "[data-testid=album-toolbar] button[aria-label='More actions']";
const settled = "const done = arguments[arguments.length - 1]; setTimeout(() => requestAnimationFrame(() => setTimeout(() => done(true), 0)), 0);";

async function moreActions(item: string): Promise<void> {
  await a.driver.waitUntil("no dialog", `return document.querySelector("[role=dialog]") === null;`);
  await a.driver.executeAsync(settled);
  for (let press = 1; ; press += 1) {
    await a.driver.click(moreActionsTrigger);
    await a.driver.executeAsync(settled);
    const seen = await a.driver.waitUntil<string>(
      "the menu, or its trigger closed",
      `if (document.querySelector("[role=menu]") !== null) return "open";
       const trigger = document.querySelector(${JSON.stringify(moreActionsTrigger)});
       return trigger === null || trigger.getAttribute("data-state") === "closed" ? "closed" : false;`,
    );
    if (seen === "open") {
      try {
        await a.driver.clickText(item, "[role=menu]");
        return;
      } catch (error) {
        const replaced = String(error).includes("stale element");
        const menuGone = await a.driver.execute<boolean>(`return document.querySelector("[role=menu]") === null;`);
        if (!(replaced || menuGone) || press === 3) throw error;
      }
    } else if (press === 3) {
      throw new Error(`the album's menu closed again after each of ${press} presses`);
    }
  }
}

describe("screens no journey passes", () => {
  it("an album with photos, the viewer with details, album settings, members, event log and sharing", async () => {
    fake = await withFake(j, { firstOrganisationId: 3 });
    const organisation = await fake.createOrganisation({ name: "Worksites" });
    expect(organisation.id).toBe(3);
    const session = await signedInSession(j, "a", {
      fake,
      beforeStart: (user) => fake.addOrganisationMember({ organisation_id: 3, user_id: user.user_id, role: "admin" }),
    });
    a = session.a;
    const driver = a.driver;
    await driver.waitFor("[data-screen=home]");

    await driver.click("[data-screen=home] button[aria-label='Add album']");
    await driver.waitFor("[role=dialog]");
    await j.artifacts.shots(driver, "add-or-join");
    await driver.click("[role=dialog] [data-slot=dialog-close]");
    await albumWithPhotos(a, "Summer", 3);
    await j.artifacts.shots(driver, "album");

    // The album's photos on their way first: each step of the sync redraws
    // the album view, which can close a menu that is open meanwhile.
    await waitForSyncIdle(a);
    await driver.click(`${album} [data-photo-id]`);
    await driver.waitFor("[data-testid=photo-viewer]");
    await driver.clickText("Details", "[data-testid=photo-viewer]");
    await driver.waitFor("[data-testid=photo-viewer]", "photo-");
    await j.artifacts.shots(driver, "viewer-details");
    await driver.click("[data-testid=photo-viewer] button[aria-label='Close']");
    await driver.waitUntil("the viewer closed", "return document.querySelector('[data-testid=photo-viewer]') === null;");

    await moreActions("Album settings");
    await driver.waitFor("[data-screen=album-settings]");
    await j.artifacts.shots(driver, "album-settings");
    await driver.clickText("Show event log", "[data-screen=album-settings]");
    await driver.waitFor("[role=dialog]");
    await j.artifacts.shots(driver, "album-event-log");
    await driver.click("[role=dialog] [data-slot=dialog-close]");
    await driver.clickText("Back to album", "[data-screen=album-settings]");
    await driver.waitFor(album);

    await moreActions("Share");
    const link = await driver.waitUntil<string>(
      "the share link",
      "return document.querySelector('[data-testid=share-dialog] [data-testid=share-link]')?.value || null;",
    );
    expect(link).toMatch(/#/);
    await fake.waitFor({ method: "POST", path: "/invitation/create", timeout_ms: budgets.syncMs });
    await j.artifacts.shots(driver, "share");
    await driver.click("[data-testid=share-dialog] [data-slot=dialog-close]");

    await driver.clickText("Home", "[data-testid=sidebar]");
    await driver.waitFor("[data-screen=home] [data-album-id]", "Summer");
    await j.artifacts.shots(driver, "home");
  });

  it("the organisation's members, the download-policy editor and the folder import", async () => {
    const driver = a.driver;
    await openSettings(driver);
    await driver.waitFor("[data-screen=settings]", "Worksites");
    await j.artifacts.shots(driver, "settings");
    await driver.clickText("Configure", "[data-screen=settings]");
    await driver.waitFor("[data-screen=download-policy]");
    await j.artifacts.shots(driver, "download-policy");

    // The import reads <year>/<one character>/<worksite>/<visit>/<photo>.jpg.
    const photos = await a.makePhotos("Import/2024/H/Harbour/2024-06-03", 2);
    a.queueChooserAnswer([photos[0]!.split("/2024/")[0]!]);
    await driver.clickText("Import a folder", "[data-testid=sidebar]");
    await driver.waitFor("[data-testid=import-folder-dialog]", "Harbour");
    await j.artifacts.shots(driver, "import-folder");
  });
});
