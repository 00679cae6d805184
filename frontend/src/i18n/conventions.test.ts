import { describe, expect, it } from "vitest";
import type { Catalogue, Language } from "./catalogue";
import { en } from "./en";
import { fr } from "./fr";
import { nl } from "./nl";
import { tarnvale } from "./tarnvale";
import { allRenderings, leaves, type Rendering } from "./testing";

const bases: Record<Language, Catalogue> = { en, fr, nl };

// Base texts and the edition's, as a user can see them.
const texts = (language: Language): Rendering[] => [
  ...allRenderings(bases[language]),
  ...allRenderings(tarnvale[language]),
];

const isProgress = (path: string) => path.endsWith(".loading") || path === "shareAlbum.sharing";

describe("progress texts", () => {
  it.each([
    ["en", "..."],
    ["fr", "…"],
    ["nl", "…"],
  ] as const)("%s ends them with %s", (language, ending) => {
    const progress = texts(language).filter((r) => isProgress(r.path));
    expect(progress.length).toBeGreaterThan(0);
    for (const { path, text } of progress) expect(text.endsWith(ending), `${path}: ${text}`).toBe(true);
  });

  it.each([
    ["en", "…"],
    ["fr", "..."],
    ["nl", "..."],
  ] as const)("%s never writes %s", (language, wrong) => {
    for (const { path, text } of texts(language)) expect(text, path).not.toContain(wrong);
  });
});

describe("French punctuation", () => {
  it("puts a plain space before ? ! : and », and after «", () => {
    for (const { path, text } of texts("fr")) {
      expect(text, path).not.toMatch(/[^ ][?!:»]/);
      expect(text, path).not.toMatch(/«[^ ]/);
      expect(text, path).not.toMatch(/[\u00a0\u202f]/);
    }
  });

  it("quotes with « and », never straight double quotes", () => {
    for (const { path, text } of texts("fr")) expect(text, path).not.toContain('"');
    expect(fr.albumEvents.setNickname("Marie", "Paul", "Polo")).toBe(
      "Marie a défini le surnom de Paul sur « Polo »",
    );
  });

  it("has one typographic apostrophe, in photoDetails.originalFileName", () => {
    const typographic = texts("fr").filter((r) => r.text.includes("’"));
    expect(typographic.map((r) => r.text)).toEqual(["Nom du fichier d’origine"]);
    expect(typographic[0]?.path).toBe("photoDetails.originalFileName");
  });
});

describe("English and Dutch punctuation", () => {
  it.each(["en", "nl"] as const)("%s quotes with straight double quotes and straight apostrophes", (language) => {
    for (const { path, text } of texts(language)) expect(text, path).not.toMatch(/[«»“”‘’]/);
  });

  it.each(["en", "nl"] as const)("%s puts no space before ? and !", (language) => {
    for (const { path, text } of texts(language)) expect(text, path).not.toMatch(/ [?!]/);
  });

  it("puts no space before a colon, but for English's one \"Error :\"", () => {
    const spaced = [...texts("en"), ...texts("nl")].filter((r) => / :/.test(r.text));
    expect(spaced.map((r) => r.path)).toEqual(["shareAlbum.linkFailed"]);
    expect(spaced[0]?.text).toContain("Error : ");
  });
});

describe("shareAlbum.linkFailed", () => {
  it.each([
    ["en", ["Failed to generate invitation link", "Error : disk full.", "Please try again."]],
    ["fr", ["Impossible de générer le lien d'invitation", "Erreur : disk full.", "Veuillez réessayer."]],
    ["nl", ["Kan uitnodigingslink niet genereren", "Fout: disk full.", "Probeer het opnieuw."]],
  ] as const)("%s breaks into three lines", (language, lines) => {
    expect(bases[language].shareAlbum.linkFailed("disk full").split("\n")).toEqual(lines);
  });
});

describe("the product name", () => {
  it.each(["en", "fr", "nl"] as const)("%s names Vantro in the four texts that speak of it", (language) => {
    const naming = (catalogue: Parameters<typeof leaves>[0]) =>
      allRenderings(catalogue)
        .filter((r) => r.text.includes("Vantro"))
        .map((r) => r.path);
    expect([...new Set(naming(bases[language]))]).toEqual([
      "syncBanner.waitingDetail",
      "importFolder.description",
      "photoViewer.deleteDialogDescription",
      "login.welcome",
    ]);
    expect([...new Set(naming(tarnvale[language]))]).toEqual(["photoViewer.deleteDialogDescription"]);
  });
});
