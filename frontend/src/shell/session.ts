// The authentication state and the album list the root shows, followed for
// the life of the page. The boot starts it together with the language and
// edition questions, so that the auth state (and, once it says registered,
// the album list) is asked without waiting for the root's first render: when
// the answers are in by the time the root first renders, it draws the main
// layout with its albums at once.
import { listen } from "@/bridge";
import { getAuthState, listAlbums } from "@/bridge/commands";
import { albumListRefresher } from "./album-list";
import type { Album, AuthState } from "./types";

export interface SessionState {
  auth: AuthState;
  // Empty until the first answer of list_albums.
  albums: Album[];
}

export interface Session {
  // The current state; a new object after every change.
  state(): SessionState;
  // Calls `onChange` after each change until the returned function is called.
  subscribe(onChange: (state: SessionState) => void): () => void;
  // A refresh of the album list; resolves once its answer is applied or
  // dropped.
  refreshAlbums(): Promise<void>;
  // Resolves once the first auth state is in and, when it says registered,
  // the first album list has been applied (or failed).
  firstAnswers(): Promise<void>;
}

// Lives as long as the page (as the root does). Asks get_auth_state now and
// again on every auth_state_changed; while the state is registered, asks
// list_albums on becoming registered and on every album_list_changed.
export function startSession(): Session {
  let state: SessionState = { auth: "loading", albums: [] };
  const subscribers = new Set<(state: SessionState) => void>();
  // An answer that repeats the state (the auth state asked again) changes
  // nothing and draws nothing again.
  const change = (next: Partial<SessionState>) => {
    if ((Object.keys(next) as (keyof SessionState)[]).every((key) => next[key] === state[key])) return;
    state = { ...state, ...next };
    for (const subscriber of [...subscribers]) subscriber(state);
  };

  const refresher = albumListRefresher(
    () => listAlbums({ filters: { archive: false } }),
    (albums) => change({ albums }),
  );
  const refreshAlbums = () => refresher.refresh();

  let answered: () => void = () => {};
  const firstAnswers = new Promise<void>((resolve) => (answered = resolve));
  let stopAlbumEvents: (() => void) | null = null;
  const take = (auth: AuthState) => {
    if (auth === "registered" && stopAlbumEvents === null) {
      stopAlbumEvents = listen("album_list_changed", () => void refreshAlbums());
      void refreshAlbums().then(answered);
    } else if (auth !== "registered" && stopAlbumEvents !== null) {
      stopAlbumEvents();
      stopAlbumEvents = null;
    }
    change({ auth });
    if (auth !== "registered") answered();
  };
  const readAuthState = () => {
    getAuthState().then(take, (error: unknown) => {
      console.error("Unable to determine auth state", error);
      take("not-auth");
    });
  };
  readAuthState();
  listen("auth_state_changed", readAuthState);

  return {
    state: () => state,
    subscribe(onChange) {
      subscribers.add(onChange);
      return () => subscribers.delete(onChange);
    },
    refreshAlbums,
    firstAnswers: () => firstAnswers,
  };
}

// Until the session's first answers are in, but no longer than `limitMs`: the
// root is then drawn once with the albums instead of first without them (a
// whole second render, style and layout pass before the first complete
// frame), and a slow album list still does not keep the window blank.
export function untilFirstAnswers(session: Session, limitMs: number): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, limitMs);
    void session.firstAnswers().then(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}
