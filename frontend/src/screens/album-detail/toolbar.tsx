// The bar above the grid: the album's name and filters, or the selection's
// count and actions; Add photos; and the menu of grid size, sharing, the
// album's folder and settings (or Delete with a selection).
import {
  CheckIcon,
  CopyIcon,
  EllipsisIcon,
  FolderOpenIcon,
  Grid2x2Icon,
  Grid3x3Icon,
  PlusIcon,
  SettingsIcon,
  Share2Icon,
  SquareIcon,
  Trash2Icon,
  XIcon,
} from "lucide-react";
import { toast } from "sonner";
import { openAlbumFolder } from "@/bridge/commands";
import type { AlbumPhoto } from "@/bridge/forms";
import { usePhotoCopy } from "@/components/copy";
import { Button } from "@/components/ui/button";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { Spinner } from "@/components/ui/spinner";
import { ToggleGroup, ToggleGroupItem } from "@/components/ui/toggle-group";
import { useCatalogue } from "@/i18n";
import { useLocation } from "@/shell/location";
import { useMediaQuery } from "@/shell/media";
import { SidebarToggle, useSidebar } from "@/shell/sidebar";
import type { Album } from "@/shell/types";
import { FilterControls } from "./filter-controls";
import type { PhotoFilter } from "./filters";
import type { GridSize } from "./layout";

export interface ToolbarProps {
  album: Album;
  photos: readonly AlbumPhoto[];
  selected: readonly AlbumPhoto[];
  size: GridSize;
  setSize: (size: GridSize) => void;
  filter: PhotoFilter;
  setFilter: (filter: PhotoFilter) => void;
  onAddPhotos: () => void;
  onClearSelection: () => void;
  onDelete: (photoIds: number[]) => void;
  onShare: () => void;
}

export function openAlbumFolderFailed(error: unknown, title: string): void {
  console.error("open album folder failed", error);
  toast.error(title, { description: String(error) });
}

function CopySelected(props: { photo: AlbumPhoto }): React.JSX.Element {
  const t = useCatalogue();
  const wide = useMediaQuery("(min-width: 1024px)");
  const { copying, copied, copyPhoto } = usePhotoCopy();
  return (
    <Button variant="outline" size={wide ? "sm" : "icon-sm"} aria-label={t.photoViewer.copyImage} onClick={() => void copyPhoto(props.photo.path)}>
      {copying ? <Spinner /> : copied ? <CheckIcon /> : <CopyIcon />}
      {wide && t.photoViewer.copyImage}
    </Button>
  );
}

export function Toolbar(props: ToolbarProps): React.JSX.Element {
  const t = useCatalogue();
  const { setLocation } = useLocation();
  const sidebar = useSidebar();
  const { album, selected } = props;
  const canAdd = !album.forbiddenCommands.includes("SetFileLocal");
  const canDelete = !album.forbiddenCommands.includes("Delete");
  const selecting = selected.length > 0;

  const openFolder = () => {
    openAlbumFolder({ albumId: album.id }).catch((error: unknown) =>
      openAlbumFolderFailed(error, t.albumDetail.openFolderFailed),
    );
  };

  return (
    <div data-testid="album-toolbar" className="flex min-h-10 shrink-0 items-center gap-2 pb-2">
      {(!sidebar.open || sidebar.narrow) && <SidebarToggle label="Toggle side bar" />}
      {selecting ? (
        <div className="flex min-w-0 flex-1 items-center gap-2">
          <Button variant="ghost" size="icon-sm" aria-label={t.albumDetail.clearSelection} onClick={props.onClearSelection}>
            <XIcon />
          </Button>
          <span className="truncate text-sm font-medium">{t.albumDetail.selectedCount(selected.length)}</span>
        </div>
      ) : (
        <div className="flex min-w-0 flex-1 items-center gap-3">
          <h1 className="truncate text-xl font-semibold">{album.caption}</h1>
          <FilterControls photos={props.photos} filter={props.filter} setFilter={props.setFilter} />
        </div>
      )}
      {selected.length === 1 && selected[0] !== undefined && <CopySelected photo={selected[0]} />}
      {!selecting && canAdd && (
        <Button size="sm" onClick={props.onAddPhotos}>
          <PlusIcon />
          {t.albumDetail.addPhotos}
        </Button>
      )}
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <Button variant="ghost" size="icon-sm" aria-label={t.albumDetail.moreActions}>
            <EllipsisIcon />
          </Button>
        </DropdownMenuTrigger>
        <DropdownMenuContent align="end" className="w-56">
          <div className="flex items-center justify-between gap-2 px-2 py-1">
            <DropdownMenuLabel className="px-0">{t.albumDetail.gridSize.label}</DropdownMenuLabel>
            <ToggleGroup
              type="single"
              value={props.size}
              onValueChange={(value) => {
                // Pressing the active toggle again would clear the value.
                if (value === "small" || value === "medium" || value === "large") props.setSize(value);
              }}
            >
              <ToggleGroupItem size="sm" value="small" aria-label={t.albumDetail.gridSize.small}>
                <Grid3x3Icon />
              </ToggleGroupItem>
              <ToggleGroupItem size="sm" value="medium" aria-label={t.albumDetail.gridSize.medium}>
                <Grid2x2Icon />
              </ToggleGroupItem>
              <ToggleGroupItem size="sm" value="large" aria-label={t.albumDetail.gridSize.large}>
                <SquareIcon />
              </ToggleGroupItem>
            </ToggleGroup>
          </div>
          <DropdownMenuSeparator />
          {selecting ? (
            canDelete && (
              <DropdownMenuItem variant="destructive" onSelect={() => props.onDelete(selected.map((photo) => photo.id))}>
                <Trash2Icon />
                {t.photoViewer.delete}
              </DropdownMenuItem>
            )
          ) : (
            <>
              <DropdownMenuItem onSelect={props.onShare}>
                <Share2Icon />
                {t.albumDetail.share}
              </DropdownMenuItem>
              <DropdownMenuItem onSelect={openFolder}>
                <FolderOpenIcon />
                {t.albumDetail.openFolder}
              </DropdownMenuItem>
              <DropdownMenuItem onSelect={() => setLocation({ page: "album-settings", albumId: album.id })}>
                <SettingsIcon />
                {t.albumDetail.settings}
              </DropdownMenuItem>
            </>
          )}
        </DropdownMenuContent>
      </DropdownMenu>
    </div>
  );
}
