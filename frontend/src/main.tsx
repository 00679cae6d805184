// Boot: language and edition, the catalogue, the context menu blocked, then
// the root.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { getEdition, getLanguage } from "@/bridge/commands";
import { CatalogueProvider } from "@/i18n";
import { App } from "./App";
import "./index.css";
import { readPageTexts } from "./shell/boot";
import { PageSettingsContext, pageSettings } from "./shell/page-settings";
import { applyThemeChoice, readThemeChoice, systemPrefersDark } from "./shell/theme";

async function boot(): Promise<void> {
  // The theme before the first paint, so a dark window never flashes light.
  applyThemeChoice(readThemeChoice(localStorage), document.documentElement, systemPrefersDark);
  const texts = await readPageTexts({ getLanguage, getEdition });
  // The document ships in English; screen readers and hyphenation read this.
  document.documentElement.lang = texts.language;
  document.addEventListener("contextmenu", (event) => event.preventDefault());
  const root = document.getElementById("root");
  if (root === null) throw new Error("The page has no root element");
  createRoot(root).render(
    <StrictMode>
      <PageSettingsContext.Provider value={pageSettings(texts.language, texts.edition)}>
        <CatalogueProvider catalogue={texts.catalogue}>
          <App />
        </CatalogueProvider>
      </PageSettingsContext.Provider>
    </StrictMode>,
  );
}

void boot();
