import type { Album } from "@/shell/types";

// The albums whose caption holds the search text, ignoring case, in the
// order given: the back end orders the list, the page never sorts it.
export function searchAlbums(albums: readonly Album[], search: string): Album[] {
  const wanted = search.toLowerCase();
  return albums.filter((album) => album.caption.toLowerCase().includes(wanted));
}
