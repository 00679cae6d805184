// What the album screen's component tests share: the providers the shell
// gives every screen, a jsdom that has a size, and photo fixtures.
import { useState, type ReactNode } from "react";
import { render } from "@testing-library/react";
import { vi } from "vitest";
import type { AlbumPhoto } from "@/bridge/forms";
import { ImageQueue, ImageQueueContext } from "@/components/image-queue";
import { english, WithCatalogue } from "@/components/testing/catalogue";
import { TooltipProvider } from "@/components/ui/tooltip";
import { LocationContext } from "@/shell/location";
import { PageSettingsContext, pageSettings } from "@/shell/page-settings";
import { SidebarFrame } from "@/shell/sidebar";
import type { Album, Location } from "@/shell/types";
import { testAlbum } from "@/components/testing/album";

export { english };

// jsdom lays nothing out: give every element the size of a 700 × 600 grid,
// and the browser pieces that radix and the grid expect.
export function sizeTheDocument(): void {
  Object.defineProperty(HTMLElement.prototype, "clientWidth", { configurable: true, get: () => 700 });
  Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => 600 });
  globalThis.ResizeObserver ??= class {
    observe(): void {}
    unobserve(): void {}
    disconnect(): void {}
  };
  window.matchMedia ??= (query: string) =>
    ({
      matches: false,
      media: query,
      addEventListener: () => {},
      removeEventListener: () => {},
    }) as unknown as MediaQueryList;
  Element.prototype.scrollIntoView ??= () => {};
  Element.prototype.hasPointerCapture ??= () => false;
}

export function album(overrides: Partial<Album> = {}): Album {
  return testAlbum({ id: 4, webId: 40, caption: "Summer", ...overrides });
}

export function photo(id: number, day: number | null, overrides: Partial<AlbumPhoto> = {}): AlbumPhoto {
  return {
    id,
    path: `/store/${id}.jpg`,
    thumbnail: `/store/${id}.thumb.jpg`,
    resolution: "original",
    size: 2048,
    captureTime: day === null ? null : new Date(2024, 6, day, 12).toISOString(),
    fileName: `IMG_${id}.jpg`,
    location: null,
    authorId: 1,
    authorNickname: "Ann",
    ...overrides,
  };
}

export interface Rendered {
  location: () => Location;
}

// Renders `screen` as the shell would, following the location it sets.
export function renderInShell(screen: (location: Location) => ReactNode, start: Location): Rendered {
  let current = start;
  const queue = new ImageQueue({ decode: () => ({ done: new Promise(() => {}), abort: () => {} }), scrollTarget: new EventTarget() });
  function Shell() {
    const [location, setLocationState] = useState<Location>(start);
    const setLocation = (next: Location) => {
      current = next;
      setLocationState(next);
    };
    return (
      <PageSettingsContext.Provider value={pageSettings("en", null)}>
        <WithCatalogue>
          <TooltipProvider>
            <ImageQueueContext.Provider value={queue}>
              <LocationContext.Provider value={{ location, setLocation }}>
                <SidebarFrame sidebar={null} place="album">
                  {screen(location)}
                </SidebarFrame>
              </LocationContext.Provider>
            </ImageQueueContext.Provider>
          </TooltipProvider>
        </WithCatalogue>
      </PageSettingsContext.Provider>
    );
  }
  render(<Shell />);
  return { location: () => current };
}

export const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

export function silenceConsole(): ReturnType<typeof vi.spyOn> {
  return vi.spyOn(console, "error").mockImplementation(() => {});
}
