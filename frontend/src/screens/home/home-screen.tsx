// The home screen: the albums as a grid of square cards, with search, the
// album order, and the archive view from which an album is restored.
import { ArchiveRestore, Archive, ArrowLeft, ArrowUpDown, Plus, Search, X } from "lucide-react";
import { memo, useCallback, useMemo, useState } from "react";
import { getAlbumListOrder, listAlbums, setAlbumArchived, setAlbumListOrder } from "@/bridge/commands";
import type { AlbumOrder } from "@/bridge/forms";
import { useCommandQuery } from "@/bridge/use-command-query";
import { ConfirmDialog } from "@/components/busy-dialog";
import { usePastFirstFrame } from "@/components/first-frame";
import { PhotoImage } from "@/components/photo-image";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuRadioGroup,
  DropdownMenuRadioItem,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { Input } from "@/components/ui/input";
import { useCatalogue } from "@/i18n";
import { useAlbums } from "@/shell/albums";
import { useLocation } from "@/shell/location";
import { SidebarToggle, useSidebar } from "@/shell/sidebar";
import { progressToast } from "@/shell/toasts";
import type { Album } from "@/shell/types";
import { AddOrJoinDialog } from "./add-or-join-dialog";
import { searchAlbums } from "./album-search";


// The order the back end keeps; the page shows the list as it comes.
function useAlbumOrder(): [AlbumOrder, (order: AlbumOrder) => void] {
  const stored = useCommandQuery(getAlbumListOrder, []);
  // A choice made before the answer came is newer than the answer.
  const [chosen, setChosen] = useState<AlbumOrder | null>(null);
  const choose = useCallback((next: AlbumOrder) => {
    setChosen(next);
    // The back end answers with album_list_changed and the list in the new order.
    setAlbumListOrder({ order: next }).catch(() => {});
  }, []);
  return [chosen ?? stored.data ?? "newest", choose];
}

// The archived albums while the archive view is on: loaded on entering it and
// again on every album_list_changed; an answer older than the latest load,
// or arriving after the view was left, is dropped.
function useArchivedAlbums(on: boolean): Album[] {
  const archived = useCommandQuery(() => listAlbums({ filters: { archive: true } }), [], {
    enabled: on,
    reloadOn: { album_list_changed: true },
  });
  return archived.data ?? noAlbums;
}

const noAlbums: Album[] = [];

function AlbumCard(props: { album: Album; archive: boolean; onClick: () => void }): React.JSX.Element {
  const t = useCatalogue();
  const { album, archive } = props;
  return (
    <button
      type="button"
      data-album-id={album.id}
      aria-label={archive ? t.albumGrid.restoreAriaLabel(album.caption) : undefined}
      onClick={props.onClick}
      className="group bg-muted focus-visible:ring-ring relative aspect-square w-full overflow-hidden rounded-2xl text-left outline-none focus-visible:ring-2"
    >
      {album.cover !== null && (
        <PhotoImage
          photo={{ path: album.cover, thumbnail: album.coverThumbnail }}
          alt={t.albumGrid.coverAlt(album.caption)}
          className="absolute inset-0 size-full object-cover"
        />
      )}
      {album.organisationName !== null && (
        <Badge variant="secondary" className="absolute top-2 right-2 max-w-[calc(100%-1rem)] truncate">
          {album.organisationName}
        </Badge>
      )}
      <span aria-hidden className="absolute inset-x-0 bottom-0 h-1/2 bg-linear-to-t from-black/75 to-transparent" />
      <span data-caption className="absolute inset-x-3 bottom-3 line-clamp-3 font-semibold break-words whitespace-pre-line text-white">
        {album.caption}
      </span>
      {archive && (
        <span
          aria-hidden
          className="absolute inset-0 flex flex-col items-center justify-center gap-2 bg-black/50 font-medium text-white opacity-100 transition-opacity md:opacity-0 md:group-hover:opacity-100 md:group-focus-visible:opacity-100"
        >
          <ArchiveRestore className="size-8" />
          {t.albumGrid.restoreAlbum}
        </span>
      )}
    </button>
  );
}

// The cards, kept apart so that the answers the screen waits for at start
// (the album order) do not draw every card again.
const AlbumCards = memo(function AlbumCards(props: {
  albums: Album[];
  archive: boolean;
  onOpen: (album: Album) => void;
}): React.JSX.Element {
  return (
    <>
      {props.albums.map((album) => (
        <AlbumCard key={album.id} album={album} archive={props.archive} onClick={() => props.onOpen(album)} />
      ))}
    </>
  );
});

function RestoreDialog(props: { album: Album | null; onClose: () => void }): React.JSX.Element {
  const t = useCatalogue();
  const album = props.album;
  // The album leaves the archive through album_list_changed; a failure keeps
  // the dialog open, its toast tells why.
  return (
    <ConfirmDialog
      open={album !== null}
      onOpenChange={(open) => !open && props.onClose()}
      testId="restore-dialog"
      title={t.albumGrid.restoreDialogTitle}
      description={t.albumGrid.restoreDialogDescription}
      confirmLabel={t.albumGrid.restoreAlbum}
      cancelLabel={t.common.cancel}
      keepOpenOnFailure
      onConfirm={() =>
        album === null
          ? Promise.resolve()
          : progressToast(setAlbumArchived({ album: album.id, isArchived: false }), t.albumGrid.restoreToast)
      }
    />
  );
}

function SearchField(props: { value: string; onChange: (value: string) => void }): React.JSX.Element {
  const t = useCatalogue();
  return (
    <div className="relative w-full max-w-xs min-w-40 flex-1">
      <Search aria-hidden className="text-muted-foreground pointer-events-none absolute top-1/2 left-2.5 size-4 -translate-y-1/2" />
      <Input
        type="search"
        value={props.value}
        placeholder={t.albumGrid.searchPlaceholder}
        aria-label={t.albumGrid.searchPlaceholder}
        onChange={(event) => props.onChange(event.target.value)}
        className="pr-8 pl-8 [&::-webkit-search-cancel-button]:hidden"
      />
      {props.value !== "" && (
        <button
          type="button"
          aria-label={t.albumGrid.clearSearch}
          onClick={() => props.onChange("")}
          className="text-muted-foreground hover:text-foreground absolute inset-y-0 right-0 flex w-8 items-center justify-center"
        >
          <X className="size-4" />
        </button>
      )}
    </div>
  );
}

// The menu's machinery (its state, positioning, focus handling) is set up
// once the first frame is on the screen. Until then the trigger is the same
// button alone; should it be pressed before (as the menu's own trigger opens:
// the main button's press, Enter, Space or the down arrow), the menu is set up
// open at once.
function SortMenu(props: { order: AlbumOrder; onChoose: (order: AlbumOrder) => void }): React.JSX.Element {
  const t = useCatalogue();
  const pastFirstFrame = usePastFirstFrame();
  const [openAtOnce, setOpenAtOnce] = useState(false);
  const trigger = (
    <Button variant="outline" size="icon" aria-label={t.albumGrid.sortAriaLabel}>
      <ArrowUpDown />
    </Button>
  );
  if (!pastFirstFrame && !openAtOnce) {
    return (
      <Button
        variant="outline"
        size="icon"
        aria-label={t.albumGrid.sortAriaLabel}
        aria-haspopup="menu"
        aria-expanded={false}
        data-state="closed"
        onPointerDown={(event) => {
          if (event.button !== 0 || event.ctrlKey) return;
          event.preventDefault();
          setOpenAtOnce(true);
        }}
        onKeyDown={(event) => {
          if (!["Enter", " ", "ArrowDown"].includes(event.key)) return;
          event.preventDefault();
          setOpenAtOnce(true);
        }}
      >
        <ArrowUpDown />
      </Button>
    );
  }
  const choices: [AlbumOrder, string][] = [
    ["newest", t.albumGrid.sortNewest],
    ["oldest", t.albumGrid.sortOldest],
    ["last_activity", t.albumGrid.sortLastActivity],
  ];
  return (
    <DropdownMenu defaultOpen={openAtOnce}>
      <DropdownMenuTrigger asChild>{trigger}</DropdownMenuTrigger>
      <DropdownMenuContent align="end">
        <DropdownMenuRadioGroup value={props.order} onValueChange={(value) => props.onChoose(value as AlbumOrder)}>
          {choices.map(([value, label]) => (
            <DropdownMenuRadioItem key={value} value={value}>
              {label}
            </DropdownMenuRadioItem>
          ))}
        </DropdownMenuRadioGroup>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

export function HomeScreen(): React.JSX.Element {
  const t = useCatalogue();
  const { albums } = useAlbums();
  const { setLocation } = useLocation();
  const sidebar = useSidebar();
  const [archiveView, setArchiveView] = useState(false);
  const archived = useArchivedAlbums(archiveView);
  const [search, setSearch] = useState("");
  const [order, chooseOrder] = useAlbumOrder();
  const [restoring, setRestoring] = useState<Album | null>(null);
  const [addOpen, setAddOpen] = useState(false);

  const shown = useMemo(() => searchAlbums(archiveView ? archived : albums, search), [archiveView, archived, albums, search]);
  const openCard = useCallback(
    (album: Album) => (archiveView ? setRestoring(album) : setLocation({ page: "album-detail", albumId: album.id })),
    [archiveView, setLocation],
  );

  return (
    <section data-screen="home" className="flex flex-col gap-6">
      <header className="flex flex-wrap items-center gap-3">
        {!sidebar.open || sidebar.narrow ? (
          <SidebarToggle label="Toggle side bar" />
        ) : (
          <h1 className="text-2xl font-semibold">{archiveView ? t.albumGrid.archivedTitle : t.albumGrid.title}</h1>
        )}
        <div className="ml-auto flex flex-1 flex-wrap items-center justify-end gap-2">
          <SearchField value={search} onChange={setSearch} />
          <SortMenu order={order} onChoose={chooseOrder} />
          <Button variant="outline" onClick={() => setArchiveView((on) => !on)}>
            {archiveView ? <ArrowLeft /> : <Archive />}
            {archiveView ? t.albumGrid.backToAlbums : t.albumGrid.showArchived}
          </Button>
        </div>
      </header>

      {archiveView && shown.length === 0 ? (
        <p className="text-muted-foreground">{t.albumGrid.noArchived}</p>
      ) : (
        <div className="grid grid-cols-[repeat(auto-fill,minmax(min(12rem,100%),1fr))] gap-6">
          <AlbumCards albums={shown} archive={archiveView} onOpen={openCard} />
          {!archiveView && (
            <button
              type="button"
              aria-label={t.albumGrid.addAlbumAriaLabel}
              onClick={() => setAddOpen(true)}
              className="text-muted-foreground hover:border-primary hover:text-primary focus-visible:ring-ring flex aspect-square w-full items-center justify-center rounded-2xl border-2 border-dashed outline-none focus-visible:ring-2"
            >
              <Plus className="size-12" />
            </button>
          )}
        </div>
      )}

      <RestoreDialog album={restoring} onClose={() => setRestoring(null)} />
      <AddOrJoinDialog open={addOpen} onOpenChange={setAddOpen} />
    </section>
  );
}
