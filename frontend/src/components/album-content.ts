import { useEffect, useState } from "react";
import { invoke } from "@/bridge";
import { ReloadThrottle } from "./reload-throttle";
import { useBridgeEvent } from "./use-bridge-event";

/** One photo of an album as get_album_content answers it. */
export interface AlbumPhoto {
  id: number;
  path: string;
  thumbnail: string | null;
  resolution: "thumbnail" | "screen" | "full" | "original";
  size: number;
  captureTime: string | null;
  fileName: string;
  location: [number, number] | null;
  authorId: number;
  authorNickname: string | null;
}

// The first entry of each photo id: tiles, the selection and the viewer all
// go by id, so a repeated id would make a second tile that cannot be told
// apart from the first.
export function onePerPhoto(photos: AlbumPhoto[]): AlbumPhoto[] {
  const seen = new Set<number>();
  const kept = photos.filter((photo) => {
    if (seen.has(photo.id)) return false;
    seen.add(photo.id);
    return true;
  });
  return kept.length === photos.length ? photos : kept;
}

export interface AlbumContent {
  photos: AlbumPhoto[];
  // True until the first answer arrives.
  loading: boolean;
}

// The photos of one album, reloaded when the back end reports a change to it,
// at most once a second. A failed load keeps what is shown.
export function useAlbumContent(albumId: number): AlbumContent {
  const [photos, setPhotos] = useState<AlbumPhoto[]>([]);
  const [loading, setLoading] = useState(true);
  const [reloads, setReloads] = useState(0);
  const [throttle] = useState(() => new ReloadThrottle(() => setReloads((count) => count + 1)));

  useEffect(() => () => throttle.stop(), [throttle]);

  useEffect(() => {
    // Set when a newer load starts or the screen goes away: a late answer
    // must not overwrite a newer one.
    let stale = false;
    invoke<AlbumPhoto[]>("get_album_content", { albumId }).then(
      (answer) => {
        if (stale) return;
        setPhotos(onePerPhoto(answer));
        setLoading(false);
      },
      () => {},
    );
    return () => {
      stale = true;
    };
  }, [albumId, reloads]);

  useBridgeEvent<{ album_id: number }>("album_content_changed", (payload) => {
    if (payload.album_id === albumId) throttle.notify();
  });

  return { photos, loading };
}
