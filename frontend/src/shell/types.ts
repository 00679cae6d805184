// The records the shell shares with every screen.

import type { AlbumListItem, AuthState as SignedIn } from "@/bridge/forms";

// One album of the `list_albums` answer.
export type Album = AlbumListItem;

export type AuthState = "loading" | SignedIn;

// Where the main layout is; in memory only (never the address bar, history
// or storage), so every launch starts at home.
export type Location =
  | { page: "home" }
  | { page: "album-detail"; albumId: number; photoId?: number }
  | { page: "album-settings"; albumId: number }
  | { page: "settings" }
  | { page: "logs" }
  | { page: "download-policy" };
