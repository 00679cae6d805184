import { describe, expect, it } from "vitest";
import type { Catalogue, Language, Overrides } from "./catalogue";
import { en } from "./en";
import { fr } from "./fr";
import { nl } from "./nl";
import { tarnvale } from "./tarnvale";
import { allRenderings, countKeys, kindOf, leaves } from "./testing";

const bases: Record<Language, Catalogue> = { en, fr, nl };
const languages = Object.keys(bases) as Language[];

const shape = (catalogue: Catalogue | Overrides) =>
  Object.fromEntries(leaves(catalogue).map((leaf) => [leaf.path, kindOf(leaf.value)]));

describe("base catalogues", () => {
  it("have the twenty sections in their order", () => {
    expect(Object.keys(en)).toEqual([
      "common",
      "sidebar",
      "syncBanner",
      "albumGrid",
      "albumDetail",
      "albumSettings",
      "albumEvents",
      "albumMembers",
      "addAlbum",
      "importFolder",
      "shareAlbum",
      "photoViewer",
      "photoDetails",
      "logs",
      "userSettings",
      "organisationSettings",
      "modeToggle",
      "downloadPolicy",
      "login",
      "saveOnExit",
    ]);
    expect(Object.keys(fr)).toEqual(Object.keys(en));
    expect(Object.keys(nl)).toEqual(Object.keys(en));
  });

  it("hold 275 keys", () => {
    expect(leaves(en)).toHaveLength(275);
  });

  it.each(["fr", "nl"] as const)("%s has the English keys, groups and parameter counts", (language) => {
    // Key order included: a screen that lists a group's keys shows them alike in every language.
    expect(Object.entries(shape(bases[language]))).toEqual(Object.entries(shape(en)));
  });

  it("give the progress notices of an action as loading, success and error", () => {
    const groups = new Map<string, string[]>();
    for (const leaf of leaves(en)) {
      if (leaf.group?.endsWith("Toast")) groups.set(leaf.group, [...(groups.get(leaf.group) ?? []), leaf.path]);
    }
    for (const [group, paths] of groups) {
      const keys = paths.map((path) => path.slice(group.length + 1));
      // Adding organisation members names its failures through addFailed instead.
      const expected = group === "organisationSettings.addToast" ? ["loading", "success"] : ["loading", "success", "error"];
      expect(keys, group).toEqual(expected);
    }
  });

  it("hold the four size units", () => {
    for (const language of languages) expect(bases[language].photoDetails.sizeUnits).toHaveLength(4);
  });

  it.each(languages)("%s puts every parameter into its text", (language) => {
    // A count that only picks a form may be left out of the text ("Couldn't delete all photos").
    const formOnly = ["photoViewer.deleteDialogDescription", "photoViewer.deleteFailed"];
    for (const { path, args, text } of allRenderings(bases[language])) {
      if (path === "importFolder.done") continue; // its own test reads the record's fields
      if (formOnly.includes(path)) continue;
      for (const arg of args) {
        if (arg === null) continue; // the author form replaces the name
        if ((countKeys as readonly string[]).includes(path) && arg === 1) continue; // "Delete this photo?"
        expect(text, `${language} ${path}`).toContain(String(arg));
      }
    }
  });

  it.each(languages)("%s leaves no placeholder, blank or missing value in a text", (language) => {
    for (const { path, text } of [...allRenderings(bases[language]), ...allRenderings(tarnvale[language])]) {
      expect(text, `${language} ${path}`).not.toMatch(/[{}]|undefined|null|NaN|\[object/);
      expect(text, `${language} ${path}`).toBe(text.trim());
      expect(text.length, `${language} ${path}`).toBeGreaterThan(0);
    }
  });

  it("differ between the languages wherever a sentence is written", () => {
    // Catches a key copied from English and never translated; single words
    // such as "Albums", "Photos" or "OK" may well be the same.
    const english = new Map(allRenderings(en).map((r) => [`${r.path}/${JSON.stringify(r.args)}`, r.text]));
    for (const language of ["fr", "nl"] as const) {
      for (const { path, args, text } of allRenderings(bases[language])) {
        if (!text.includes(" ") || path === "shareAlbum.emailsPlaceholder" || path === "photoDetails.sizeUnits") continue;
        expect(text, `${language} ${path}`).not.toBe(english.get(`${path}/${JSON.stringify(args)}`));
      }
    }
  });
});

describe("tarnvale overrides", () => {
  const touched = [
    "sidebar",
    "albumGrid",
    "albumDetail",
    "albumSettings",
    "albumMembers",
    "addAlbum",
    "shareAlbum",
    "photoViewer",
    "downloadPolicy",
  ];

  it.each(languages)("%s replaces only base keys, with the base key's kind and parameter count", (language) => {
    const base = shape(bases[language]);
    for (const [path, kind] of Object.entries(shape(tarnvale[language]))) {
      expect(base[path], `${language} ${path}`).toBe(kind);
    }
  });

  it.each(languages)("%s touches the nine sections in the base order", (language) => {
    expect(Object.keys(tarnvale[language])).toEqual(touched);
  });

  it.each(languages)("%s gives every group whole", (language) => {
    const baseGroups = new Map<string, string[]>();
    for (const leaf of leaves(bases[language])) {
      if (leaf.group) baseGroups.set(leaf.group, [...(baseGroups.get(leaf.group) ?? []), leaf.path]);
    }
    const overrideGroups = new Map<string, string[]>();
    for (const leaf of leaves(tarnvale[language])) {
      if (leaf.group) overrideGroups.set(leaf.group, [...(overrideGroups.get(leaf.group) ?? []), leaf.path]);
    }
    expect(overrideGroups.size).toBeGreaterThan(0);
    for (const [group, paths] of overrideGroups) expect(paths, `${language} ${group}`).toEqual(baseGroups.get(group));
  });

  it("replace 65 keys in French and Dutch, and the same but albumMembers.removeDialogTitle in English", () => {
    const paths = (language: Language) => leaves(tarnvale[language]).map((leaf) => leaf.path);
    expect(paths("fr")).toHaveLength(65);
    expect(paths("nl")).toEqual(paths("fr"));
    expect(paths("en")).toHaveLength(64);
    expect(paths("en")).toEqual(paths("fr").filter((path) => path !== "albumMembers.removeDialogTitle"));
  });

  it.each(languages)("%s changes only the project word of the parameter groups", (language) => {
    const groups = tarnvale[language].downloadPolicy?.parameterGroups;
    const base = bases[language].downloadPolicy.parameterGroups;
    expect(groups).toEqual({ ...base, album: groups?.album });
    expect(groups?.album).not.toBe(base.album);
  });

  it.each(languages)("%s replaces every text it gives with a different one", (language) => {
    const base = new Map(allRenderings(bases[language]).map((r) => [`${r.path}/${JSON.stringify(r.args)}`, r.text]));
    for (const { path, args, text } of allRenderings(tarnvale[language])) {
      if (path.startsWith("downloadPolicy.parameterGroups.") && !path.endsWith(".album")) continue;
      expect(text, `${language} ${path}`).not.toBe(base.get(`${path}/${JSON.stringify(args)}`));
    }
  });
});

describe("example addresses", () => {
  // Domains reserved for examples (RFC 2606) and their subdomains: an
  // address shown as an example must reach nobody.
  const reserved = /(^|\.)example\.(com|org|net)$/;
  const catalogues: [string, Catalogue | Overrides][] = languages.flatMap((language) => [
    [language, bases[language]],
    [`${language} tarnvale`, tarnvale[language]],
  ]);
  it.each(catalogues)("in %s use reserved example domains", (name, catalogue) => {
    const domains = allRenderings(catalogue).flatMap(({ text }) =>
      [...text.matchAll(/[\w.+-]+@([\w-]+(?:\.[\w-]+)+)/g)].map((match) => match[1]!),
    );
    expect(domains.length, name).toBeGreaterThan(0);
    for (const domain of domains) expect(domain, name).toMatch(reserved);
  });
});
