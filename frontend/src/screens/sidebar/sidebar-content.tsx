// What the side bar holds: home, the albums of the shared list, the
// add-or-join dialog, the folder import for the one organisation it serves,
// then the sync banner and the signed-in user.
import { FolderInput, House, Plus, Settings } from "lucide-react";
import { memo, useId, useState, type ComponentType, type ReactNode } from "react";
import { getUserSettings } from "@/bridge/commands";
import { useCommandQuery } from "@/bridge/use-command-query";
import { Avatar } from "@/components/avatar";
import { usePastFirstFrame } from "@/components/first-frame";
import { listAdministeredOrganisations } from "@/components/organisations";
import type { Organisation } from "@/bridge/forms";
import { PhotoImage } from "@/components/photo-image";
import { cn } from "@/components/ui/utils";
import { useCatalogue } from "@/i18n";
import { useAlbums } from "@/shell/albums";
import { useLocation } from "@/shell/location";
import { SidebarToggle } from "@/shell/sidebar";
import type { Album, Location } from "@/shell/types";
import { AddOrJoinDialog } from "../home/add-or-join-dialog";
import { importOrganisation } from "./import-entry";
import { SyncBanner } from "./sync-banner";

// The part of `get_user_settings` the side bar reads.
export interface SidebarUser {
  userId: number;
  email: string;
  globalNickname: string | null;
  encryptionConfigured: boolean;
}

export interface ImportFolderDialogProps {
  organisation: Organisation;
  encryptionConfigured: boolean;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

export interface SidebarContentProps {
  // The folder import dialog; without it the import entry opens nothing.
  importDialog?: ComponentType<ImportFolderDialogProps>;
}

function openAlbumId(location: Location): number | null {
  return location.page === "album-detail" || location.page === "album-settings" ? location.albumId : null;
}

function Item(props: {
  active?: boolean;
  label?: string;
  className?: string;
  onClick: () => void;
  children: ReactNode;
  albumId?: number;
}): React.JSX.Element {
  return (
    <button
      type="button"
      aria-label={props.label}
      aria-current={props.active === true ? "page" : undefined}
      data-active={props.active === true}
      data-album-id={props.albumId}
      onClick={props.onClick}
      className={cn(
        "hover:bg-sidebar-accent hover:text-sidebar-accent-foreground flex w-full min-w-0 items-center gap-2 rounded-md px-2 text-left text-sm outline-none",
        "focus-visible:ring-sidebar-ring focus-visible:ring-2",
        "data-[active=true]:bg-sidebar-accent data-[active=true]:text-sidebar-accent-foreground data-[active=true]:font-medium",
        props.className,
      )}
    >
      {props.children}
    </button>
  );
}

// The album icon of an entry without a cover, drawn as the icon set draws it
// (same element, classes and attributes) but as one element made once: every
// entry of a long album list shows it at start, and the icon set's component
// builds its attributes anew for each one.
const albumPlaceholder = (
  <svg
    xmlns="http://www.w3.org/2000/svg"
    width="24"
    height="24"
    viewBox="0 0 24 24"
    fill="none"
    stroke="currentColor"
    strokeWidth="2"
    strokeLinecap="round"
    strokeLinejoin="round"
    className="lucide lucide-square-bookmark lucide-album size-5"
    aria-hidden="true"
    data-testid="album-placeholder"
  >
    <path d="M11 3v7.751a.25.25 0 0 0 .407.195l2.28-1.834a.5.5 0 0 1 .627 0l2.28 1.834a.25.25 0 0 0 .406-.195V3" />
    <rect x="3" y="3" width="18" height="18" rx="2" />
  </svg>
);

function AlbumTile(props: { album: Album }): React.JSX.Element {
  const { cover, coverThumbnail } = props.album;
  return (
    <span className="bg-sidebar-accent group-hover/album:bg-sidebar-primary group-hover/album:text-sidebar-primary-foreground flex size-10 shrink-0 items-center justify-center overflow-hidden rounded-md transition-colors">
      {cover !== null ? (
        <PhotoImage photo={{ path: cover, thumbnail: coverThumbnail }} alt="" className="size-full object-cover" />
      ) : (
        albumPlaceholder
      )}
    </span>
  );
}

// An album entry is 3rem high: a window shows at most this many of them.
const entriesInWindow = (): number => Math.ceil(window.innerHeight / 48);

// The albums' entries, kept apart so that the answers the side bar waits for
// at start (the user, the organisations) do not draw every entry again. The
// entries below the window's height are drawn right after the first frame:
// a long album list costs the start only the entries it can show.
const AlbumItems = memo(function AlbumItems(props: {
  albums: Album[];
  openId: number | null;
  setLocation: (location: Location) => void;
}): React.JSX.Element {
  const pastFirstFrame = usePastFirstFrame();
  const albums = pastFirstFrame ? props.albums : props.albums.slice(0, entriesInWindow());
  return (
    <>
      {albums.map((album) => (
        <Item
          key={album.id}
          albumId={album.id}
          active={props.openId === album.id}
          onClick={() => props.setLocation({ page: "album-detail", albumId: album.id })}
          className="group/album h-12 shrink-0"
        >
          <AlbumTile album={album} />
          <span className="truncate font-semibold">{album.caption}</span>
        </Item>
      ))}
    </>
  );
});

function UserItem(props: { user: SidebarUser }): React.JSX.Element {
  const t = useCatalogue();
  const { location, setLocation } = useLocation();
  const { user } = props;
  const name = user.globalNickname ?? user.email;
  return (
    <Item
      label={t.sidebar.settings}
      active={location.page === "settings"}
      onClick={() => setLocation({ page: "settings" })}
      className="h-14"
    >
      <Avatar userId={user.userId} name={name} size="lg" />
      <span className="flex min-w-0 flex-1 flex-col">
        <span data-testid="user-name" className="truncate font-medium">
          {name}
        </span>
        {user.globalNickname !== null && (
          <span data-testid="user-email" className="text-muted-foreground truncate text-xs">
            {user.email}
          </span>
        )}
      </span>
      <Settings className="size-4 shrink-0" aria-hidden />
    </Item>
  );
}

// Read once per main layout: a nickname changed in the settings shows the
// next time the layout is built.
function useSidebarUser(): SidebarUser | null {
  // On a failure the user item stays hidden.
  return useCommandQuery<SidebarUser>(getUserSettings, []).data ?? null;
}

function useImportOrganisation(): Organisation | null {
  // Any failure answers an empty list, which hides the entry.
  return useCommandQuery(() => listAdministeredOrganisations().then(importOrganisation), []).data ?? null;
}

export function SidebarContent(props: SidebarContentProps): React.JSX.Element {
  const t = useCatalogue();
  const { albums } = useAlbums();
  const { location, setLocation } = useLocation();
  const user = useSidebarUser();
  const organisation = useImportOrganisation();
  const [addOpen, setAddOpen] = useState(false);
  const [importOpen, setImportOpen] = useState(false);
  const ImportDialog = props.importDialog;
  const albumsLabel = useId();

  return (
    <nav data-screen="sidebar-content" className="flex min-h-0 flex-1 flex-col gap-2 p-2">
      <div className="flex items-center gap-1">
        <Item active={location.page === "home"} onClick={() => setLocation({ page: "home" })} className="h-8 flex-1">
          <House className="size-4 shrink-0" aria-hidden />
          <span className="truncate">{t.sidebar.home}</span>
        </Item>
        <SidebarToggle label="Toggle side bar" />
      </div>

      <div className="flex min-h-0 flex-1 flex-col gap-1 overflow-y-auto">
        <div className="flex flex-col gap-1" role="group" aria-labelledby={albumsLabel}>
          <p id={albumsLabel} className="text-sidebar-foreground/70 px-2 pt-2 text-xs font-medium">
            {t.sidebar.albums}
          </p>
          <AlbumItems albums={albums} openId={openAlbumId(location)} setLocation={setLocation} />
        </div>
        {/* The page's own labels wrap rather than be cut: some languages need two lines. */}
        <Item onClick={() => setAddOpen(true)} className="min-h-8 shrink-0 py-1.5">
          <Plus className="size-4 shrink-0" aria-hidden />
          <span className="min-w-0 break-words leading-tight">{t.sidebar.addOrJoinAlbum}</span>
        </Item>
        {organisation !== null && (
          <Item onClick={() => setImportOpen(true)} className="min-h-8 shrink-0 py-1.5">
            <FolderInput className="size-4 shrink-0" aria-hidden />
            <span className="min-w-0 break-words leading-tight">{t.importFolder.trigger}</span>
          </Item>
        )}
      </div>

      <div className="flex flex-col gap-1 border-t pt-2">
        <SyncBanner />
        {user !== null && <UserItem user={user} />}
      </div>

      <AddOrJoinDialog open={addOpen} onOpenChange={setAddOpen} />
      {organisation !== null && ImportDialog !== undefined && (
        <ImportDialog
          organisation={organisation}
          encryptionConfigured={user?.encryptionConfigured ?? false}
          open={importOpen}
          onOpenChange={setImportOpen}
        />
      )}
    </nav>
  );
}
