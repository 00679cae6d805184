import { describe, expect, it } from "vitest";
import type { Catalogue, Language } from "./catalogue";
import { en } from "./en";
import { fr } from "./fr";
import { nl } from "./nl";
import { tarnvale } from "./tarnvale";
import { countKeys, importResult, leaves } from "./testing";

const bases: Record<Language, Catalogue> = { en, fr, nl };

describe("count forms", () => {
  it.each([
    ["en", 0, "Syncing 0 items"],
    ["en", 1, "Syncing 1 item"],
    ["en", 2, "Syncing 2 items"],
    ["fr", 0, "Synchronisation de 0 éléments"],
    ["fr", 1, "Synchronisation de 1 élément"],
    ["fr", 2, "Synchronisation de 2 éléments"],
    ["nl", 0, "Bezig met synchroniseren van 0 items"],
    ["nl", 1, "Bezig met synchroniseren van 1 item"],
    ["nl", 2, "Bezig met synchroniseren van 2 items"],
  ] as const)("%s syncBanner.syncing(%i) reads %s", (language, count, text) => {
    expect(bases[language].syncBanner.syncing(count)).toBe(text);
  });

  it.each([
    ["en", 1, "1 selected"],
    ["en", 3, "3 selected"],
    ["fr", 0, "0 sélectionnées"],
    ["fr", 1, "1 sélectionnée"],
    ["fr", 3, "3 sélectionnées"],
    ["nl", 1, "1 geselecteerd"],
    ["nl", 3, "3 geselecteerd"],
  ] as const)("%s albumDetail.selectedCount(%i) reads %s", (language, count, text) => {
    expect(bases[language].albumDetail.selectedCount(count)).toBe(text);
  });

  it.each([
    ["en", 1, "Delete this photo?"],
    ["en", 0, "Delete 0 photos?"],
    ["fr", 1, "Supprimer cette photo ?"],
    ["nl", 12, "12 foto's verwijderen?"],
  ] as const)("%s photoViewer.deleteDialogTitle(%i) reads %s", (language, count, text) => {
    expect(bases[language].photoViewer.deleteDialogTitle(count)).toBe(text);
  });

  // The number itself differs between two counts; the form around it must not.
  const form = (text: string, count: number) => text.replaceAll(String(count), "#");
  const cases = (["en", "fr", "nl"] as const).flatMap((language) => countKeys.map((path) => [language, path] as const));
  const countText = (language: Language, path: string) =>
    leaves(bases[language]).find((leaf) => leaf.path === path)?.value as (count: number) => string;

  it.each(cases)("%s %s: 0 takes the same form as 2 and 5", (language, path) => {
    const text = countText(language, path);
    expect(form(text(0), 0)).toBe(form(text(2), 2));
    expect(form(text(5), 5)).toBe(form(text(2), 2));
  });

  it.each(cases)("%s %s: exactly 1 takes the first form", (language, path) => {
    const text = countText(language, path);
    const singleForm = path === "albumDetail.selectedCount" && language !== "fr";
    if (singleForm) expect(form(text(1), 1)).toBe(form(text(2), 2));
    else expect(form(text(1), 1)).not.toBe(form(text(2), 2));
  });

  it("gives the tarnvale delete description its two forms too", () => {
    expect(tarnvale.en.photoViewer?.deleteDialogDescription?.(1)).toMatch(/^It will be deleted from the project/);
    expect(tarnvale.en.photoViewer?.deleteDialogDescription?.(0)).toMatch(/^They will be deleted from the project/);
  });
});

describe("author forms of the event log", () => {
  // Every event text starts with the author and a verb; the user's own form
  // replaces both, so the rest of the sentence must read the same.
  const ownForm: Record<Language, { author: string; own: string; joinedAuthor?: string; joinedOwn?: string }> = {
    en: { author: "Marie", own: "You" },
    fr: { author: "Marie a", own: "Vous avez" },
    nl: { author: "Marie heeft", own: "Je hebt", joinedAuthor: "Marie is", joinedOwn: "Je bent" },
  };
  const eventKeys = Object.keys(en.albumEvents).filter(
    (key) => typeof en.albumEvents[key as keyof Catalogue["albumEvents"]] === "function" && key !== "albumId",
  );
  const cases = (["en", "fr", "nl"] as const).flatMap((language) => eventKeys.map((key) => [language, key] as const));

  it("covers the seventeen event texts", () => {
    expect(eventKeys).toHaveLength(17);
  });

  it.each(cases)("%s albumEvents.%s", (language, key) => {
    const render = bases[language].albumEvents[key as keyof Catalogue["albumEvents"]] as (
      author: string | null,
      ...rest: string[]
    ) => string;
    const rest = ["Chantier Nord", "Paul"].slice(0, render.length - 1);
    const forms = ownForm[language];
    const joined = key === "joined" && forms.joinedAuthor !== undefined;
    const authorPrefix = `${joined ? forms.joinedAuthor : forms.author} `;
    const ownPrefix = `${joined ? forms.joinedOwn : forms.own} `;

    const withAuthor = render("Marie", ...rest);
    const withoutAuthor = render(null, ...rest);
    expect(withAuthor.startsWith(authorPrefix), withAuthor).toBe(true);
    expect(withoutAuthor.startsWith(ownPrefix), withoutAuthor).toBe(true);
    expect(withoutAuthor.slice(ownPrefix.length)).toBe(withAuthor.slice(authorPrefix.length));
  });

  it.each([
    ["en", null, 'You changed the album title to "Site Nord"'],
    ["en", "Marie", 'Marie changed the album title to "Site Nord"'],
    ["fr", null, "Vous avez changé le titre de l'album en « Site Nord »"],
    ["fr", "Marie", "Marie a changé le titre de l'album en « Site Nord »"],
    ["nl", null, 'Je hebt de albumtitel gewijzigd in "Site Nord"'],
    ["nl", "Marie", 'Marie heeft de albumtitel gewijzigd in "Site Nord"'],
  ] as const)("%s setTitle by %s", (language, author, text) => {
    expect(bases[language].albumEvents.setTitle(author, "Site Nord")).toBe(text);
  });

  it.each([
    ["en", "You joined the album"],
    ["fr", "Vous avez rejoint l'album"],
    ["nl", "Je bent lid geworden van het album"],
  ] as const)("%s joined without author reads %s", (language, text) => {
    expect(bases[language].albumEvents.joined(null)).toBe(text);
  });
});

describe("importFolder.done", () => {
  it.each([
    ["en", 0, "3 albums created, 120 photos added, 14 dates written"],
    ["en", 2, "3 albums created, 120 photos added, 14 dates written, 2 photos skipped (date could not be written)"],
    ["fr", 0, "3 albums créés, 120 photos ajoutées, 14 dates écrites"],
    ["fr", 2, "3 albums créés, 120 photos ajoutées, 14 dates écrites, 2 photos ignorées (date impossible à écrire)"],
    ["nl", 0, "3 albums aangemaakt, 120 foto's toegevoegd, 14 datums geschreven"],
    [
      "nl",
      2,
      "3 albums aangemaakt, 120 foto's toegevoegd, 14 datums geschreven, 2 foto's overgeslagen (datum kon niet worden geschreven)",
    ],
  ] as const)("%s with %i failed photos", (language, failed, text) => {
    expect(bases[language].importFolder.done(importResult(failed))).toBe(text);
  });

  it("counts the failed paths, not the unmatched images, and has no singular", () => {
    const result = { albumsCreated: 1, filesQueued: 1, datesWritten: 1, failed: ["/a.jpg"], unmatched: 9 };
    expect(en.importFolder.done(result)).toBe(
      "1 albums created, 1 photos added, 1 dates written, 1 photos skipped (date could not be written)",
    );
  });
});
