// Adding photos (chooser and drops) and dragging photos out as files: the
// parts that talk to the program.
import { useCallback, useEffect, useRef, useState } from "react";
import type * as React from "react";
import { toast } from "sonner";
import { dirname, onDragDrop, open, startDrag } from "@/bridge";
import * as program from "@/bridge/commands";
import type { AddPhotosResult } from "@/bridge/forms";
import type { AlbumPhoto } from "@/bridge/forms";
import type { Catalogue } from "@/i18n/catalogue";
import {
  dragCanvas,
  dragImagePlan,
  dragImageRatio,
  drawDragImage,
  dropPoint,
  inside,
  isOwnDragOut,
  type DrawableImage,
} from "./drag";

export const imageExtensions = ["jpg", "jpeg", "png", "gif", "bmp", "webp", "tiff"];

// The folder of the most recent drag-out, for the life of the page: files
// dropped from there are our own drag coming back.
let lastDragOutFolder: string | null = null;

export function dragOutFolder(): string | null {
  return lastDragOutFolder;
}

export function forgetDragOutFolder(): void {
  lastDragOutFolder = null;
}

export async function addPhotos(albumId: number, paths: string[], t: Catalogue): Promise<void> {
  let result: AddPhotosResult;
  try {
    result = await program.addPhotos({ album: albumId, paths });
  } catch (error) {
    // Nothing for the user (the photos simply do not arrive), but a trace.
    console.error("add photos failed", error);
    return;
  }
  if (result.added === 0) toast(t.albumDetail.noPhotosFound);
  else if (result.rejected > 0) toast(t.albumDetail.filesIgnored(result.rejected));
}

export async function choosePhotos(albumId: number, t: Catalogue): Promise<void> {
  const chosen = await open({
    title: t.albumDetail.selectPhotosDialogTitle,
    multiple: true,
    filters: [{ name: t.albumDetail.imagesFilter, extensions: imageExtensions }],
  });
  if (chosen === null) return;
  const paths = Array.isArray(chosen) ? chosen : [chosen];
  if (paths.length > 0) await addPhotos(albumId, paths, t);
}

/** Follows files dragged over the window while `enabled`; answers whether
 * the grid area shows its drop highlight. */
export function useFileDrops(
  enabled: boolean,
  area: React.RefObject<HTMLElement | null>,
  onDrop: (paths: string[]) => void,
): boolean {
  const [highlight, setHighlight] = useState(false);
  const latestDrop = useRef(onDrop);
  useEffect(() => {
    latestDrop.current = onDrop;
  });
  useEffect(() => {
    if (!enabled) return;
    // Decided on enter, held for the overs that follow.
    let own = false;
    const over = (position: { x: number; y: number } | undefined): boolean => {
      const node = area.current;
      if (node === null || position === undefined) return false;
      return inside(dropPoint(position, window.devicePixelRatio), node.getBoundingClientRect());
    };
    const stop = onDragDrop((drop) => {
      switch (drop.type) {
        case "enter":
          own = isOwnDragOut(dragOutFolder(), drop.paths ?? []);
          setHighlight(!own && over(drop.position));
          return;
        case "over":
          setHighlight(!own && over(drop.position));
          return;
        case "drop": {
          setHighlight(false);
          own = isOwnDragOut(dragOutFolder(), drop.paths ?? []);
          const paths = drop.paths ?? [];
          if (!own && paths.length > 0 && over(drop.position)) latestDrop.current(paths);
          own = false;
          return;
        }
        case "leave":
          own = false;
          setHighlight(false);
          return;
      }
    });
    return () => {
      stop();
      setHighlight(false);
    };
  }, [enabled, area]);
  return highlight;
}

async function decodeThumbnail(path: string): Promise<DrawableImage> {
  const bytes = await program.readThumbnail({ path });
  return createImageBitmap(new Blob([bytes]));
}

/** The drag image as a PNG data URL, or "" when no thumbnail is at hand. */
export async function renderDragImage(photos: readonly AlbumPhoto[], count: number): Promise<string> {
  const firstThree = photos.slice(0, 3).map((photo) => photo.thumbnail);
  const plan = dragImagePlan(firstThree, count);
  if (plan === null) return "";
  const images = await Promise.all(firstThree.map((path) => (path === null ? null : decodeThumbnail(path))));
  const canvas = document.createElement("canvas");
  canvas.width = dragCanvas * dragImageRatio;
  canvas.height = dragCanvas * dragImageRatio;
  const context = canvas.getContext("2d");
  if (context === null) return "";
  context.scale(dragImageRatio, dragImageRatio);
  drawDragImage(
    context,
    plan,
    images.map((image) => image ?? undefined) as DrawableImage[],
  );
  return canvas.toDataURL("image/png");
}

export interface DragState {
  ids: ReadonlySet<number>;
  preparing: boolean;
}

/** Waits for `work` while watching for the pointer button to be released
 * anywhere in the window; answers the work's result and whether it was. */
export async function watchRelease<T>(work: () => Promise<T>): Promise<{ value: T; released: boolean }> {
  let released = false;
  const onRelease = () => {
    released = true;
  };
  window.addEventListener("pointerup", onRelease, true);
  window.addEventListener("mouseup", onRelease, true);
  try {
    const value = await work();
    return { value, released };
  } finally {
    window.removeEventListener("pointerup", onRelease, true);
    window.removeEventListener("mouseup", onRelease, true);
  }
}

/** Drags the given photos out of the window as files. */
export function useDragOut(albumId: number, t: Catalogue) {
  const [drag, setDrag] = useState<DragState | null>(null);
  const start = useCallback(
    async (photos: readonly AlbumPhoto[]) => {
      const ids = photos.map((photo) => photo.id);
      setDrag({ ids: new Set(ids), preparing: true });
      try {
        const [prepared, icon] = await Promise.all([
          watchRelease(() => program.preparePhotosForDrag({ albumId, fileIds: ids })),
          renderDragImage(photos, photos.length),
        ]);
        if (prepared.released) {
          setDrag(null);
          return;
        }
        const first = prepared.value[0];
        if (first !== undefined) lastDragOutFolder = await dirname(first);
        setDrag({ ids: new Set(ids), preparing: false });
        await startDrag({ items: prepared.value, icon }, () => setDrag(null));
      } catch (error) {
        console.error("drag photos out failed", error);
        setDrag(null);
        toast.error(t.albumDetail.dragFailed, { description: String(error) });
      }
    },
    [albumId, t],
  );
  return { drag, startDragOut: start };
}
