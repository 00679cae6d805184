import { useEffect, useState } from "react";
import { getAlbumContent } from "@/bridge/commands";
import type { AlbumPhoto } from "@/bridge/forms";
import { useCommandQuery } from "@/bridge/use-command-query";
import { PhotoColumns, PhotoList } from "./photo-columns";
import { ReloadThrottle } from "./reload-throttle";
import { useBridgeEvent } from "./use-bridge-event";


// The first entry of each photo id: tiles, the selection and the viewer all
// go by id, so a repeated id would make a second tile that cannot be told
// apart from the first.
export function onePerPhoto(photos: AlbumPhoto[]): AlbumPhoto[] {
  // Repeats are rare: a sorted copy of the ids finds whether there are any
  // far faster than a set of a million numbers.
  const ids = new Float64Array(photos.length);
  for (let i = 0; i < photos.length; i += 1) ids[i] = (photos[i] as AlbumPhoto).id;
  ids.sort();
  let repeated = false;
  for (let i = 1; i < ids.length && !repeated; i += 1) repeated = ids[i] === ids[i - 1];
  if (!repeated) return photos;
  const seen = new Set<number>();
  return photos.filter((photo) => {
    if (seen.has(photo.id)) return false;
    seen.add(photo.id);
    return true;
  });
}

export interface AlbumContent {
  photos: AlbumPhoto[];
  // True until the first answer arrives.
  loading: boolean;
}

// The photos of one album, reloaded when the back end reports a change to it,
// at most once a second. A failed load keeps what is shown.
export function useAlbumContent(albumId: number): AlbumContent {
  const { photos, loading } = useAlbumAnswer(albumId, keepRecords, noRecords);
  return { photos, loading };
}

/** The same, held as columns (`PhotoList`): for the album view, which must
 * carry a million photos. */
export function useAlbumColumns(albumId: number): { photos: PhotoList; loading: boolean } {
  const content = useAlbumAnswer(albumId, toColumns, noColumns);
  const columns = content.photos.columns;
  // The answer is read into columns in short slices between frames (a
  // million photos take longer than a frame), so the first tiles need not
  // wait for it; until then the photos are served from the answer.
  useEffect(() => {
    const step = columns.converter();
    let handle: ReturnType<typeof setTimeout> | undefined;
    const run = () => {
      if (step(sliceMs)) {
        handle = setTimeout(run, 0);
      } else {
        handle = undefined;
        // For profiles (and the grid benchmark, which measures the page's
        // memory once the answer is let go).
        performance.mark("album read into columns");
      }
    };
    handle = setTimeout(run, 0);
    return () => {
      if (handle !== undefined) clearTimeout(handle);
    };
  }, [columns]);
  return content;
}

// A slice of that reading: well within a frame, so that a fling goes on.
const sliceMs = 6;

const noRecords: AlbumPhoto[] = [];
const keepRecords = (answer: AlbumPhoto[]) => answer;
const noColumns = new PhotoList(new PhotoColumns([]));
const toColumns = (answer: AlbumPhoto[]) => new PhotoList(new PhotoColumns(answer));

function useAlbumAnswer<T>(albumId: number, read: (answer: AlbumPhoto[]) => T, empty: T): { photos: T; loading: boolean } {
  // A late answer never overwrites a newer one (useCommandQuery); a failed
  // load keeps what is shown.
  const content = useCommandQuery(() => getAlbumContent({ albumId }).then((answer) => read(onePerPhoto(answer))), [
    albumId,
    read,
  ]);
  const reload = content.reload;
  const [throttle] = useState(() => new ReloadThrottle(() => reload()));

  useEffect(() => () => throttle.stop(), [throttle]);

  useBridgeEvent("album_content_changed", (payload) => {
    if (payload.album_id === albumId) throttle.notify();
  });

  return { photos: content.data ?? empty, loading: content.data === undefined };
}
