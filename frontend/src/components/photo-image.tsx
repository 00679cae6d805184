import { useEffect, useState } from "react";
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
};

// Shows the thumbnail at once and swaps in the stored photo once the page's
// image queue has decoded it. A photo without thumbnail shows the stored photo
// straight away; a failed decode leaves the thumbnail in place.
export function PhotoImage({ photo, thumbnailOnly = false, decoding = "async", ...props }: PhotoImageProps) {
  const { path, thumbnail } = photo;
  const queue = useImageQueue();
  const upgrade = thumbnail !== null && !thumbnailOnly;
  // The path whose stored photo has been decoded; a change of photo starts over.
  const [decodedPath, setDecodedPath] = useState<string | null>(null);

  useEffect(() => {
    if (!upgrade) return;
    return queue.request(path, () => setDecodedPath(path));
  }, [queue, path, thumbnail, upgrade]);

  const shown = thumbnail === null || (upgrade && decodedPath === path) ? path : thumbnail;
  return <img decoding={decoding} src={fileUrl(shown)} {...props} />;
}
