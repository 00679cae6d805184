import type { ReactNode } from "react";
import { buildCatalogue, CatalogueProvider } from "@/i18n";

export const english = buildCatalogue("en", null);

export function WithCatalogue({ children }: { children: ReactNode }) {
  return <CatalogueProvider catalogue={english}>{children}</CatalogueProvider>;
}
