// Boot: language, edition and auth state asked at once; the catalogue, the
// context menu blocked, then the root, drawn once the album list is in when
// signed in.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { getEdition, getLanguage } from "@/bridge/commands";
import { CatalogueProvider } from "@/i18n";
import { App } from "./App";
import "./index.css";
import { readPageTexts } from "./shell/boot";
import { PageSettingsContext, pageSettings } from "./shell/page-settings";
import { startSession, untilFirstAnswers } from "./shell/session";
import { applyThemeChoice, readThemeChoice, systemPrefersDark } from "./shell/theme";

// How long the first render waits for the album list once signed in.
const firstAnswersLimitMs = 250;

async function boot(): Promise<void> {
  // The theme before the first paint, so a dark window never flashes light.
  applyThemeChoice(readThemeChoice(localStorage), document.documentElement, systemPrefersDark);
  // The auth state (and then the album list) is asked together with the
  // language and the edition, none waiting for another's answer or for a
  // render; the root draws nothing until the auth state is known anyway.
  const texts = readPageTexts({ getLanguage, getEdition });
  const session = startSession();
  const { language, edition, catalogue } = await texts;
  await untilFirstAnswers(session, firstAnswersLimitMs);
  // The document ships in English; screen readers and hyphenation read this.
  document.documentElement.lang = language;
  document.addEventListener("contextmenu", (event) => event.preventDefault());
  const root = document.getElementById("root");
  if (root === null) throw new Error("The page has no root element");
  createRoot(root).render(
    <StrictMode>
      <PageSettingsContext.Provider value={pageSettings(language, edition)}>
        <CatalogueProvider catalogue={catalogue}>
          <App session={session} />
        </CatalogueProvider>
      </PageSettingsContext.Provider>
    </StrictMode>,
  );
}

void boot();
