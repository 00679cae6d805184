import { describe, expect, it } from "vitest";
import type { Catalogue, Overrides } from "./catalogue";
import { en } from "./en";
import { buildCatalogue, toEdition, toLanguage } from "./index";
import { mergeCatalogue } from "./merge";
import { leaves } from "./testing";

describe("mergeCatalogue", () => {
  it("keeps every base key and replaces the keys the overrides give", () => {
    const merged = mergeCatalogue(en, { sidebar: { albums: "Boxes" }, modeToggle: { dark: "Night" } });
    expect(merged.sidebar).toEqual({ ...en.sidebar, albums: "Boxes" });
    expect(merged.modeToggle).toEqual({ ...en.modeToggle, dark: "Night" });
    expect(merged.common).toEqual(en.common);
    expect(leaves(merged).map((leaf) => leaf.path)).toEqual(leaves(en).map((leaf) => leaf.path));
  });

  it("replaces a group whole instead of key by key", () => {
    // The override sets always give groups complete; a partial one must not be
    // patched up with base texts, which would mix the two vocabularies.
    const partial = { albumGrid: { restoreToast: { loading: "Reopening..." } } } as unknown as Overrides;
    expect(mergeCatalogue(en, partial).albumGrid.restoreToast).toEqual({ loading: "Reopening..." });
  });

  it("ignores a section the base does not have", () => {
    const extra = { unknownSection: { title: "x" } } as unknown as Overrides;
    expect(Object.keys(mergeCatalogue(en, extra))).toEqual(Object.keys(en));
  });

  it("leaves the base catalogue as it was", () => {
    const before = leaves(en).map((leaf) => [leaf.path, leaf.value]);
    mergeCatalogue(en, { sidebar: { albums: "Boxes" }, albumGrid: { restoreToast: { loading: "a", success: "b", error: "c" } } });
    expect(leaves(en).map((leaf) => [leaf.path, leaf.value])).toEqual(before);
  });

  it("gives a read-only record", () => {
    const merged = mergeCatalogue(en, {}) as unknown as Record<string, Record<string, unknown>>;
    expect(() => {
      merged.sidebar!.albums = "Changed";
    }).toThrow(TypeError);
    expect(() => {
      (merged.albumGrid!.restoreToast as Record<string, string>).error = "Changed";
    }).toThrow(TypeError);
  });
});

describe("buildCatalogue", () => {
  it.each([
    ["en", null, "Albums"],
    ["en", "tarnvale", "Projects"],
    ["fr", null, "Albums"],
    ["fr", "tarnvale", "Chantiers"],
    ["nl", null, "Albums"],
    ["nl", "tarnvale", "Werven"],
  ] as const)("%s with edition %s names the albums %s", (language, edition, text) => {
    expect(buildCatalogue(language, edition).sidebar.albums).toBe(text);
  });

  it("keeps the base texts the edition does not give", () => {
    const english = buildCatalogue("en", "tarnvale");
    expect(english.common.back).toBe("Back");
    const french = buildCatalogue("fr", "tarnvale");
    expect(french.albumGrid.title).toBe("Chantiers");
    expect(french.albumGrid.showArchived).toBe("Chantiers clôturés");
    expect(french.albumGrid.sortOldest).toBe("Plus anciens d'abord");
  });

  it.each([
    ["en", "Remove Paul from Tower B?"],
    ["fr", "Voulez-vous retirer Paul du chantier Tower B ?"],
    ["nl", "Wil je Paul uit werf Tower B verwijderen?"],
  ] as const)("%s tarnvale removeDialogTitle reads %s", (language, text) => {
    expect(buildCatalogue(language, "tarnvale").albumMembers.removeDialogTitle("Paul", "Tower B")).toBe(text);
  });

  it.each([
    ["en", "Folder", "Album", "Project"],
    ["fr", "Dossier", "Album", "Chantier"],
    ["nl", "Map", "Album", "Werf"],
  ] as const)("%s parameter groups: folder %s in both, album %s or %s", (language, folder, album, project) => {
    const plain = buildCatalogue(language, null).downloadPolicy.parameterGroups;
    const edition = buildCatalogue(language, "tarnvale").downloadPolicy.parameterGroups;
    expect([plain.folder, edition.folder]).toEqual([folder, folder]);
    expect([plain.album, edition.album]).toEqual([album, project]);
  });

  it.each(["en", "fr", "nl"] as const)("%s keeps the worksite wording of the import in the edition", (language) => {
    const plain = buildCatalogue(language, null).importFolder;
    const edition = buildCatalogue(language, "tarnvale").importFolder;
    expect(edition).toEqual(plain);
    expect(edition.description(2)).toBe(plain.description(2));
  });

  it("builds the edition's catalogue again unchanged after a plain one", () => {
    // A merge that wrote into the shared base would leak the edition's words.
    const first: Catalogue = buildCatalogue("nl", "tarnvale");
    expect(buildCatalogue("nl", null).albumGrid.restoreToast.loading).toBe("Album herstellen…");
    expect(buildCatalogue("nl", "tarnvale").albumGrid.restoreToast).toEqual(first.albumGrid.restoreToast);
  });
});

describe("reading the back end's answers", () => {
  it.each([
    ["en", "en"],
    ["fr", "fr"],
    ["nl", "nl"],
    ["de", "en"],
    ["FR", "en"],
    ["fr-BE", "en"],
    ["", "en"],
    [null, "en"],
    [undefined, "en"],
  ] as const)("language %s reads as %s", (answer, language) => {
    expect(toLanguage(answer)).toBe(language);
  });

  it.each([
    ["tarnvale", "tarnvale"],
    [null, null],
    [undefined, null],
    ["", null],
    ["other", null],
  ] as const)("edition %s reads as %s", (answer, edition) => {
    expect(toEdition(answer)).toBe(edition);
  });
});
