import { useEffect, useRef, useState } from "react";
import type * as React from "react";
import { fileUrl } from "@/bridge";
import { useImageQueue } from "./image-queue";

export interface PhotoReference {
  path: string;
  thumbnail: string | null;
}

export type PhotoImageProps = Omit<React.ComponentProps<"img">, "src"> & {
  photo: PhotoReference;
  // Show the thumbnail only; the stored photo is never loaded.
  thumbnailOnly?: boolean;
  // Load nothing yet: the image stays empty (and transparent) until this turns
  // false, unless what it would show was already decoded through the queue's
  // prefetch. Once given, its source stays.
  held?: boolean;
  // While held, wait even when it was prefetched.
  holdPrefetched?: boolean;
};

// Shows the thumbnail at once and swaps in the stored photo once the page's
// image queue has decoded it. A photo without thumbnail shows the stored photo
// straight away; a failed decode leaves the thumbnail in place.
export function PhotoImage({
  photo,
  thumbnailOnly = false,
  held = false,
  holdPrefetched = false,
  decoding = "async",
  style,
  ...props
}: PhotoImageProps) {
  const { path, thumbnail } = photo;
  const queue = useImageQueue();
  const upgrade = thumbnail !== null && !thumbnailOnly;
  // The path whose stored photo has been decoded; a change of photo starts over.
  const [decodedPath, setDecodedPath] = useState<string | null>(null);

  const shown = thumbnail === null || (upgrade && decodedPath === path) ? path : thumbnail;
  const given = useRef(false);
  const holding = held && !given.current && (holdPrefetched || !queue.isDecoded(shown));
  if (!holding) given.current = true;

  useEffect(() => {
    if (!upgrade || holding) return;
    return queue.request(path, () => setDecodedPath(path));
  }, [queue, path, thumbnail, upgrade, holding]);

  if (holding) {
    // Transparent, or the alternative text would show while it waits; not
    // hidden, so that it still takes clicks.
    return <img decoding={decoding} style={{ ...style, opacity: 0 }} {...props} />;
  }
  return <img decoding={decoding} src={fileUrl(shown)} style={style} {...props} />;
}
