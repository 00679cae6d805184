// The album list the whole main layout shares (the root's refresh fills it).
import { createContext, useContext } from "react";
import type { Album } from "./types";

export interface AlbumsState {
  albums: Album[];
  // A refresh of the list; resolves once its answer is applied or dropped.
  refreshAlbums: () => Promise<void>;
}

export const AlbumsContext = createContext<AlbumsState | null>(null);

export function useAlbums(): AlbumsState {
  const state = useContext(AlbumsContext);
  if (state === null) throw new Error("Not in AlbumsContext");
  return state;
}
