// What the boot read, for the screens that format dates and numbers.
import { createContext, useContext } from "react";
import { enGB, fr, nl, type Locale } from "date-fns/locale";
import { formattingLocales, type Edition, type Language } from "@/i18n";
import type { ThemeChoice } from "./theme";

export interface PageSettings {
  language: Language;
  edition: Edition;
  // For Intl formatting of dates, numbers and relative times.
  formattingLocale: string;
  // For date pickers; weeks start on Monday, week 1 holds 4 January.
  calendarLocale: Locale;
}

const calendarLocales: Record<Language, Locale> = { en: enGB, fr, nl };

export function pageSettings(language: Language, edition: Edition): PageSettings {
  const base = calendarLocales[language];
  return {
    language,
    edition,
    formattingLocale: formattingLocales[language],
    calendarLocale: { ...base, options: { ...base.options, weekStartsOn: 1, firstWeekContainsDate: 4 } },
  };
}

export const PageSettingsContext = createContext<PageSettings | null>(null);

export function usePageSettings(): PageSettings {
  const settings = useContext(PageSettingsContext);
  if (settings === null) throw new Error("Not in PageSettingsContext");
  return settings;
}

export interface ThemeState {
  theme: ThemeChoice;
  // Stores the choice and applies it at once.
  setTheme: (choice: ThemeChoice) => void;
}

export const ThemeContext = createContext<ThemeState | null>(null);

export function useTheme(): ThemeState {
  const state = useContext(ThemeContext);
  if (state === null) throw new Error("Not in ThemeContext");
  return state;
}
