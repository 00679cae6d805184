// The album view: toolbar, the day-grouped grid with its selection, adding
// by chooser or drop, dragging out, deleting, and the photo viewer over it
// when the location names a photo.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type * as React from "react";
import { useAlbumColumns } from "@/components/album-content";
import type { AlbumPhoto } from "@/bridge/forms";
import type { PhotoList } from "@/components/photo-columns";
import { cn } from "@/components/ui/utils";
import { useCatalogue } from "@/i18n";
import { useLocation } from "@/shell/location";
import type { Album } from "@/shell/types";
import { DeleteDialog } from "./delete-dialog";
import { dragList } from "./drag";
import { filterPhotos, noFilter, type PhotoFilter } from "./filters";
import { PhotoGrid } from "./grid";
import type { GridSize } from "./layout";
import { emptySelection, keepShown, rangeTo, selectedInOrder, toggle, type Selection } from "./selection";
import { Toolbar } from "./toolbar";
import { addPhotos, choosePhotos, useDragOut, useFileDrops } from "./transfer";
import { PhotoViewer } from "./viewer";

/** The sharing dialog of an album, supplied by the screen that owns it. */
export type ShareDialogComponent = React.ComponentType<{
  album: Album;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}>;

export interface AlbumDetailScreenProps {
  album: Album;
  photoId?: number;
  shareDialog?: ShareDialogComponent;
}

const nothing: ReadonlySet<number> = new Set();

function idSet(shown: PhotoList): Set<number> {
  const ids = new Set<number>();
  for (let position = 0; position < shown.length; position += 1) ids.add(shown.id(position));
  return ids;
}

// What the viewer needs of the shown photos: the photo with its neighbours
// (it steps to the previous and the next), in shown order; nothing when the
// photo is not shown.
function around(shown: PhotoList, photoId: number): AlbumPhoto[] {
  const position = shown.positionOf(photoId);
  if (position < 0) return [];
  return shown.slice(Math.max(0, position - 1), position + 2);
}

export function AlbumDetailScreen(props: AlbumDetailScreenProps): React.JSX.Element {
  const { album, photoId } = props;
  const t = useCatalogue();
  const { setLocation } = useLocation();
  // Held as columns: records are made only for what is drawn or asked for.
  const { photos, loading } = useAlbumColumns(album.id);
  const [size, setSize] = useState<GridSize>("medium");
  const [filter, setFilter] = useState<PhotoFilter>(noFilter);
  const [stored, setSelection] = useState<Selection>(emptySelection);
  const [deleting, setDeleting] = useState<number[] | null>(null);
  const [sharing, setSharing] = useState(false);

  const shown = useMemo(() => filterPhotos(photos, filter), [photos, filter]);
  // The selection never holds a photo that is not shown.
  const selection = useMemo(() => {
    if (stored.ids.size === 0) return stored;
    // Mostly every selected photo is still shown: counted without a set of
    // all shown ids, which a million photos make dear on every click.
    let found = 0;
    for (let position = 0; position < shown.length; position += 1) if (stored.ids.has(shown.id(position))) found += 1;
    return found === stored.ids.size ? stored : keepShown(stored, idSet(shown));
  }, [stored, shown]);
  useEffect(() => {
    if (selection !== stored) setSelection(selection);
  }, [selection, stored]);
  const selected = useMemo(() => selectedInOrder(selection, shown), [selection, shown]);
  const neighbours = useMemo(() => (photoId === undefined ? [] : around(shown, photoId)), [shown, photoId]);
  // The toolbar's author filter lists the distinct authors of all photos.
  const authors = useMemo(() => photos.columns.firstOfEachAuthor(), [photos]);

  const viewerOpen = photoId !== undefined;
  useEffect(() => {
    if (viewerOpen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setSelection(emptySelection);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [viewerOpen]);

  // Handlers read the newest state through a ref, so that the tiles (memoised)
  // keep the same handlers from render to render.
  const current = useRef({ selection, shown });
  current.current = { selection, shown };

  const onTileClick = useCallback(
    (photo: AlbumPhoto, event: React.MouseEvent) => {
      const now = current.current;
      if (event.shiftKey) setSelection(rangeTo(now.selection, photo.id, now.shown));
      else if (event.ctrlKey || event.metaKey || now.selection.ids.size > 0) setSelection(toggle(now.selection, photo.id));
      else setLocation({ page: "album-detail", albumId: album.id, photoId: photo.id });
    },
    [album.id, setLocation],
  );
  const onCheck = useCallback((photo: AlbumPhoto, shift: boolean) => {
    const now = current.current;
    setSelection(shift ? rangeTo(now.selection, photo.id, now.shown) : toggle(now.selection, photo.id));
  }, []);

  const { drag, startDragOut } = useDragOut(album.id, t);
  const onDragOut = useCallback(
    (photo: AlbumPhoto) => {
      const now = current.current;
      const dragged = now.selection.ids.has(photo.id) ? selectedInOrder(now.selection, now.shown) : [photo];
      const ids = dragList(photo.id, now.selection.ids, dragged.map((p) => p.id));
      const byId = new Map(dragged.map((p) => [p.id, p]));
      void startDragOut(ids.map((id) => byId.get(id)).filter((p): p is AlbumPhoto => p !== undefined));
    },
    [startDragOut],
  );

  const canAdd = !album.forbiddenCommands.includes("SetFileLocal");
  const gridArea = useRef<HTMLDivElement>(null);
  const dropAdd = useCallback((paths: string[]) => void addPhotos(album.id, paths, t), [album.id, t]);
  const highlight = useFileDrops(canAdd && !viewerOpen, gridArea, dropAdd);

  const ShareDialog = props.shareDialog;
  return (
    <section data-screen="album-detail" className="flex min-h-0 flex-1 flex-col">
      <Toolbar
        album={album}
        photos={authors}
        selected={selected}
        size={size}
        setSize={setSize}
        filter={filter}
        setFilter={setFilter}
        onAddPhotos={() => void choosePhotos(album.id, t).catch((error: unknown) => console.error("add photos failed", error))}
        onClearSelection={() => setSelection(emptySelection)}
        onDelete={setDeleting}
        onShare={() => setSharing(true)}
      />
      <div
        ref={gridArea}
        data-testid="grid-area"
        data-drop-highlight={highlight}
        className={cn(
          "relative min-h-0 flex-1 rounded-md border-2 border-transparent",
          highlight && "border-dashed border-primary bg-primary/10",
        )}
      >
        <PhotoGrid
          photos={shown}
          size={size}
          selected={selection.ids}
          dragging={drag?.ids ?? nothing}
          onTileClick={onTileClick}
          onCheck={onCheck}
          onDragOut={onDragOut}
        />
      </div>
      {drag?.preparing === true && <div data-testid="drag-preparing" className="fixed inset-0 z-[100] cursor-progress" />}
      {deleting !== null && (
        <DeleteDialog
          albumId={album.id}
          photoIds={deleting}
          open
          onOpenChange={(open) => {
            if (!open) setDeleting(null);
          }}
        />
      )}
      {ShareDialog !== undefined && <ShareDialog album={album} open={sharing} onOpenChange={setSharing} />}
      {!loading && photoId !== undefined && <PhotoViewer album={album} photos={neighbours} photoId={photoId} />}
    </section>
  );
}
