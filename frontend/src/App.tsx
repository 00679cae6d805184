// The page's root: the authentication state picks the sign-in screen or the
// main layout; the album list, the location, invitation links and the theme
// live here for the life of the page.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Tooltip } from "radix-ui";
import { getCurrentDeepLinks, listen } from "@/bridge";
import { getAuthState, join, listAlbums } from "@/bridge/commands";
import { useCatalogue } from "@/i18n";
import { albumListRefresher } from "./shell/album-list";
import { AlbumsContext } from "./shell/albums";
import { invitationId, invitationPattern } from "./shell/deep-links";
import { LocationContext, unhandledCase } from "./shell/location";
import { ThemeContext } from "./shell/page-settings";
import {
  AlbumDetailScreen,
  AlbumSettingsScreen,
  DownloadPolicyScreen,
  HomeScreen,
  LogsScreen,
  SettingsScreen,
  ShareDialog,
  SidebarContent,
  SignInScreen,
} from "./screens";
import { SidebarFrame } from "./shell/sidebar";
import { applyThemeChoice, readThemeChoice, systemPrefersDark, themeStorageKey, type ThemeChoice } from "./shell/theme";
import { ToastArea } from "./shell/toasts";
import type { Album, AuthState, Location } from "./shell/types";

const invitations = invitationPattern(__VANTRO_WEB_HOST__);

function isAlbumPage(location: Location): location is Extract<Location, { albumId: number }> {
  return location.page === "album-detail" || location.page === "album-settings";
}

function screenFor(location: Location, albums: Album[]): ReactNode {
  switch (location.page) {
    case "home":
      return <HomeScreen />;
    case "album-detail":
    case "album-settings": {
      const album = albums.find((a) => a.id === location.albumId);
      if (album === undefined) return <HomeScreen />;
      // Keyed by album: nothing of one album's screen leaks into another's.
      return location.page === "album-detail" ? (
        <AlbumDetailScreen key={album.id} album={album} photoId={location.photoId} shareDialog={ShareDialog} />
      ) : (
        <AlbumSettingsScreen key={album.id} album={album} />
      );
    }
    case "settings":
      return <SettingsScreen />;
    case "logs":
      return <LogsScreen />;
    case "download-policy":
      return <DownloadPolicyScreen />;
    default:
      return unhandledCase(location);
  }
}

function useTheme(): { theme: ThemeChoice; resolved: "light" | "dark"; setTheme: (choice: ThemeChoice) => void } {
  const [theme, setThemeState] = useState<ThemeChoice>(() => readThemeChoice(localStorage));
  const [resolved, setResolved] = useState<"light" | "dark">("dark");
  useEffect(() => {
    const root = document.documentElement;
    applyThemeChoice(theme, root, systemPrefersDark);
    setResolved(root.classList.contains("light") ? "light" : "dark");
  }, [theme]);
  const setTheme = useCallback((choice: ThemeChoice) => {
    localStorage.setItem(themeStorageKey, choice);
    setThemeState(choice);
  }, []);
  return { theme, resolved, setTheme };
}

export function App(): React.JSX.Element | null {
  const t = useCatalogue();
  const [auth, setAuth] = useState<AuthState>("loading");
  const [albums, setAlbums] = useState<Album[]>([]);
  const [location, setLocation] = useState<Location>({ page: "home" });
  // The invitation received and not yet joined; a new link replaces it. Kept
  // in a ref so that it is taken exactly once, the counter wakes the effect.
  const pendingInvitation = useRef<string | null>(null);
  const [invitationsReceived, setInvitationsReceived] = useState(0);
  const { theme, resolved, setTheme } = useTheme();

  const refresher = useRef(
    albumListRefresher(
      () => listAlbums({ filters: { archive: false } }),
      (list) => {
        setAlbums(list);
        setLocation((current) =>
          isAlbumPage(current) && !list.some((album) => album.id === current.albumId) ? { page: "home" } : current,
        );
      },
    ),
  ).current;
  const refreshAlbums = useCallback(() => refresher.refresh(), [refresher]);

  // The album list is asked for (and followed) as soon as an answer says the
  // state became registered, before the main layout renders: an answer that
  // comes at once then renders with the layout, which is laid out and painted
  // once instead of first without its albums.
  useEffect(() => {
    let live = true;
    let stopAlbumEvents: (() => void) | null = null;
    const take = (state: AuthState) => {
      if (!live) return;
      if (state === "registered" && stopAlbumEvents === null) {
        stopAlbumEvents = listen("album_list_changed", () => void refreshAlbums());
        void refreshAlbums();
      } else if (state !== "registered" && stopAlbumEvents !== null) {
        stopAlbumEvents();
        stopAlbumEvents = null;
      }
      setAuth(state);
    };
    const readAuthState = () => {
      getAuthState().then(take, (error: unknown) => {
        console.error("Unable to determine auth state", error);
        take("not-auth");
      });
    };
    readAuthState();
    const stopAuthEvents = listen("auth_state_changed", readAuthState);
    return () => {
      live = false;
      stopAuthEvents();
      stopAlbumEvents?.();
    };
  }, [refreshAlbums]);

  useEffect(() => {
    const take = (urls: string[] | null | undefined) => {
      const id = invitationId(urls, invitations);
      if (id === null) return;
      pendingInvitation.current = id;
      setInvitationsReceived((count) => count + 1);
    };
    getCurrentDeepLinks().then(take, (error: unknown) => console.error("Unable to read the start links", error));
    return listen("deep-link://new-url", take);
  }, []);

  useEffect(() => {
    const id = pendingInvitation.current;
    if (auth !== "registered" || id === null) return;
    pendingInvitation.current = null;
    join({ id }).then(
      async (albumId) => {
        await refreshAlbums();
        setLocation({ page: "album-detail", albumId });
      },
      () => window.alert(t.addAlbum.joinFailed),
    );
  }, [auth, invitationsReceived, refreshAlbums, t]);

  const locationState = useMemo(() => ({ location, setLocation }), [location]);
  const albumsState = useMemo(() => ({ albums, refreshAlbums }), [albums, refreshAlbums]);
  const themeState = useMemo(() => ({ theme, setTheme }), [theme, setTheme]);

  if (auth === "loading") return null;
  return (
    <ThemeContext.Provider value={themeState}>
      <Tooltip.Provider delayDuration={0}>
        {auth === "not-auth" ? (
          <SignInScreen />
        ) : (
          <LocationContext.Provider value={locationState}>
            <AlbumsContext.Provider value={albumsState}>
              <SidebarFrame sidebar={<SidebarContent />} place={JSON.stringify(location)}>
                {screenFor(location, albums)}
              </SidebarFrame>
            </AlbumsContext.Provider>
          </LocationContext.Provider>
        )}
        <ToastArea theme={resolved} />
      </Tooltip.Provider>
    </ThemeContext.Provider>
  );
}
