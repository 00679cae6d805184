// What the boot read, for the screens that format dates and numbers.
import { createContext, useContext } from "react";
import { formattingLocales } from "@/i18n";
import type { Edition, Language } from "@/i18n/catalogue";
import type { ThemeChoice } from "./theme";

export interface PageSettings {
  language: Language;
  edition: Edition;
  // For Intl formatting of dates, numbers and relative times.
  formattingLocale: string;
  // For the month and weekday names of date pickers, whose weeks start on
  // Monday in every language (components/calendar.ts).
  calendarLocale: string;
}

export function pageSettings(language: Language, edition: Edition): PageSettings {
  return {
    language,
    edition,
    formattingLocale: formattingLocales[language],
    calendarLocale: formattingLocales[language],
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
