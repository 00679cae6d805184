// What the sharing tests share: the providers the shell gives a screen, and
// an album.
import type { ReactNode } from "react";
import { render } from "@testing-library/react";
import { english, WithCatalogue } from "@/components/testing/catalogue";
import { TooltipProvider } from "@/components/ui/tooltip";
import { PageSettingsContext, pageSettings } from "@/shell/page-settings";
import type { Album } from "@/shell/types";
import { testAlbum } from "@/components/testing/album";

export { english };

export function renderWithShell(ui: ReactNode): ReturnType<typeof render> {
  const wrap = (node: ReactNode) => (
    <PageSettingsContext.Provider value={pageSettings("en", null)}>
      <WithCatalogue>
        <TooltipProvider>{node}</TooltipProvider>
      </WithCatalogue>
    </PageSettingsContext.Provider>
  );
  const rendered = render(wrap(ui));
  return { ...rendered, rerender: (next: ReactNode) => rendered.rerender(wrap(next)) };
}

export function sharedAlbum(overrides: Partial<Album> = {}): Album {
  return testAlbum({ id: 7, webId: 70, caption: "Summer", ...overrides });
}

export const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
