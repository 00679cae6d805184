// The main layout's contexts around a screen, for component tests: the
// shared album list, the location (kept in the test's hands) and the side-bar
// frame, in a window as wide as the test asks.
import { render, type RenderResult } from "@testing-library/react";
import { useMemo, useState, type ReactNode } from "react";
import { vi } from "vitest";
import { ImageQueue, ImageQueueContext } from "@/components/image-queue";
import { CatalogueProvider, buildCatalogue } from "@/i18n";
import { AlbumsContext } from "@/shell/albums";
import { LocationContext } from "@/shell/location";
import { SidebarFrame } from "@/shell/sidebar";
import type { Album, Location } from "@/shell/types";
import { testAlbum } from "@/components/testing/album";

export const english = buildCatalogue("en", null);

export function album(id: number, caption: string, extra: Partial<Album> = {}): Album {
  return testAlbum({ id, webId: id * 100, caption, isEncrypted: true, ...extra });
}

// jsdom has no layout: media queries answer as a window of this width.
export function windowWidth(width: number): void {
  vi.stubGlobal("matchMedia", (query: string) => {
    const max = /max-width:\s*(\d+)px/.exec(query);
    return {
      matches: max !== null && width <= Number(max[1]),
      media: query,
      addEventListener: () => {},
      removeEventListener: () => {},
    };
  });
}

export interface Layout {
  view: RenderResult;
  location: () => Location;
  setAlbums: (albums: Album[]) => void;
}

export function renderInLayout(
  screen: ReactNode,
  options: { albums?: Album[]; location?: Location; where?: "sidebar" | "main" } = {},
): Layout {
  const seen: { location: Location; setAlbums: (albums: Album[]) => void } = {
    location: options.location ?? { page: "home" },
    setAlbums: () => {},
  };
  // jsdom decodes no images: stored photos stay queued, thumbnails shown.
  const images = new ImageQueue({ scrollTarget: new EventTarget(), decode: () => ({ done: new Promise(() => {}), abort: () => {} }) });
  function Harness(): React.JSX.Element {
    const [albums, setAlbums] = useState(options.albums ?? []);
    const [location, setLocation] = useState<Location>(seen.location);
    seen.location = location;
    seen.setAlbums = setAlbums;
    const albumsState = useMemo(() => ({ albums, refreshAlbums: () => Promise.resolve() }), [albums]);
    const locationState = useMemo(() => ({ location, setLocation }), [location]);
    return (
      <CatalogueProvider catalogue={english}>
        <ImageQueueContext value={images}>
        <LocationContext.Provider value={locationState}>
          <AlbumsContext.Provider value={albumsState}>
            {options.where === "sidebar" ? (
              <SidebarFrame sidebar={screen} place={JSON.stringify(location)}>{null}</SidebarFrame>
            ) : (
              <SidebarFrame sidebar={null} place={JSON.stringify(location)}>{screen}</SidebarFrame>
            )}
          </AlbumsContext.Provider>
        </LocationContext.Provider>
        </ImageQueueContext>
      </CatalogueProvider>
    );
  }
  const view = render(<Harness />);
  return { view, location: () => seen.location, setAlbums: (albums) => seen.setAlbums(albums) };
}
