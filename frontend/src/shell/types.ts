// The records the shell shares with every screen.

// One album of the `list_albums` answer.
export interface Album {
  id: number;
  webId: number | null;
  caption: string;
  cover: string | null;
  coverThumbnail: string | null;
  ecoMode: boolean;
  organisationId: number | null;
  organisationName: string | null;
  forbiddenCommands: string[];
  isEncrypted: boolean;
}

export type AuthState = "loading" | "registered" | "not-auth";

// Where the main layout is; in memory only (never the address bar, history
// or storage), so every launch starts at home.
export type Location =
  | { page: "home" }
  | { page: "album-detail"; albumId: number; photoId?: number }
  | { page: "album-settings"; albumId: number }
  | { page: "settings" }
  | { page: "logs" }
  | { page: "download-policy" };
