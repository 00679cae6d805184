// The page's texts: one catalogue per language, with the edition's wording laid
// over it, built once at boot and handed to every screen through a context.
// Language and edition are fixed for the life of the page; a language change
// reloads the page rather than re-merging.

import { createContext, createElement, useContext, type ReactNode } from "react";
import type { Catalogue, Edition, Language, Overrides } from "./catalogue";
import { englishTexts } from "./en";
import { frenchTexts } from "./fr";
import { mergeCatalogue } from "./merge";
import { dutchTexts } from "./nl";
import { tarnvaleTexts } from "./tarnvale";


// Only the chosen language's catalogue (and edition's texts) is ever built:
// the others cost the boot no more than skipping over their function bodies.
const bases: Record<Language, () => Catalogue> = { en: englishTexts, fr: frenchTexts, nl: dutchTexts };

const editions: Record<Exclude<Edition, null>, () => Record<Language, Overrides>> = { tarnvale: tarnvaleTexts };

/** The back end only stores "en", "fr" or "nl"; anything else reads as English. */
export function toLanguage(value: string | null | undefined): Language {
  return value === "fr" || value === "nl" || value === "en" ? value : "en";
}

/** An edition without overrides of its own reads as no edition. */
export function toEdition(value: string | null | undefined): Edition {
  return value === "tarnvale" ? value : null;
}

export function buildCatalogue(language: Language, edition: Edition): Catalogue {
  const overrides = edition === null ? {} : editions[edition]()[language];
  return mergeCatalogue(bases[language](), overrides);
}

/** Each language is named in itself, whatever the page's language. */
export const languageNames: Record<Language, string> = {
  en: "English",
  fr: "Français",
  nl: "Nederlands",
};

/** The locale that formats dates and numbers for each interface language. */
export const formattingLocales: Record<Language, string> = {
  en: "en-GB",
  fr: "fr",
  nl: "nl",
};

const CatalogueContext = createContext<Catalogue | null>(null);

export function CatalogueProvider(props: { catalogue: Catalogue; children: ReactNode }): React.JSX.Element {
  return createElement(CatalogueContext.Provider, { value: props.catalogue }, props.children);
}

export function useCatalogue(): Catalogue {
  const catalogue = useContext(CatalogueContext);
  if (catalogue === null) throw new Error("Not in CatalogueContext");
  return catalogue;
}
