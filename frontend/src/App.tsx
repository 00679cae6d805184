// The page's root: the authentication state picks the sign-in screen or the
// main layout; the album list, the location, invitation links and the theme
// live here for the life of the page.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Tooltip } from "radix-ui";
import { getCurrentDeepLinks, listen } from "@/bridge";
import { join } from "@/bridge/commands";
import { useCatalogue } from "@/i18n";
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
import { startSession, type Session, type SessionState } from "./shell/session";
import { SidebarFrame } from "./shell/sidebar";
import { applyThemeChoice, readThemeChoice, systemPrefersDark, themeStorageKey, type ThemeChoice } from "./shell/theme";
import { ToastArea } from "./shell/toasts";
import type { Album, Location } from "./shell/types";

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

// `session` is the one the boot started alongside its own questions; without
// one (a root drawn on its own) the root starts its own when first drawn. Like
// the root, a session lives as long as the page.
export function App(props: { session?: Session }): React.JSX.Element | null {
  const t = useCatalogue();
  const [owned] = useState(() => (props.session === undefined ? startSession() : null));
  const session = props.session ?? owned!;
  const [{ auth, albums }, setSessionState] = useState<SessionState>(session.state);
  const [location, setLocation] = useState<Location>({ page: "home" });
  // The invitation received and not yet joined; a new link replaces it. Kept
  // in a ref so that it is taken exactly once, the counter wakes the effect.
  const pendingInvitation = useRef<string | null>(null);
  const [invitationsReceived, setInvitationsReceived] = useState(0);
  const { theme, resolved, setTheme } = useTheme();

  // The session asks for the auth state and, as soon as an answer says
  // registered, for the album list, before the main layout renders: an answer
  // that comes at once then renders with the layout, which is laid out and
  // painted once instead of first without its albums. A new list that lacks
  // the open album sends the location home.
  useEffect(() => {
    let seen = session.state();
    const take = (state: SessionState) => {
      const listChanged = state.albums !== seen.albums;
      seen = state;
      setSessionState(state);
      if (!listChanged) return;
      setLocation((current) =>
        isAlbumPage(current) && !state.albums.some((album) => album.id === current.albumId) ? { page: "home" } : current,
      );
    };
    const stop = session.subscribe(take);
    // What changed between the first render and this subscription.
    setSessionState(seen);
    return stop;
  }, [session]);
  const refreshAlbums = useCallback(() => session.refreshAlbums(), [session]);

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
