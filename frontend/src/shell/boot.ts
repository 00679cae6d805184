// The page's boot: the language and the edition, read once; a language
// change reloads the page.
import { buildCatalogue, toEdition, toLanguage } from "@/i18n";
import type { Catalogue, Edition, Language } from "@/i18n/catalogue";

export interface PageTexts {
  language: Language;
  edition: Edition;
  catalogue: Catalogue;
}

// The two questions, as the bridge's calls get_language and get_edition.
interface TextCalls {
  getLanguage(): Promise<unknown>;
  getEdition(): Promise<unknown>;
}

// Without a language nothing can be drawn, so when either question fails the
// page comes up in English without an edition rather than as a blank window.
export async function readPageTexts(calls: TextCalls): Promise<PageTexts> {
  let language: Language = "en";
  let edition: Edition = null;
  try {
    // Asked at once: neither question waits for the other's answer.
    const [answer, named] = await Promise.all([calls.getLanguage(), calls.getEdition()]);
    language = toLanguage(typeof answer === "string" ? answer : null);
    edition = toEdition(typeof named === "string" ? named : null);
  } catch (error) {
    console.error("Unable to read the language and edition, showing English", error);
    language = "en";
    edition = null;
  }
  return { language, edition, catalogue: buildCatalogue(language, edition) };
}
