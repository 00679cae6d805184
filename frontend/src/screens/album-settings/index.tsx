// The album settings: cover and name (saved when the screen is left), the
// organisation, the members, the event log and archiving.
import { ArrowLeft } from "lucide-react";
import { Fragment, useCallback, useState } from "react";
import type * as React from "react";
import { saveAlbumSettings, setAlbumArchived, setAlbumOrganisation } from "@/bridge/commands";
import { useCommandQuery } from "@/bridge/use-command-query";
import { useAlbumContent } from "@/components/album-content";
import { ConfirmDialog } from "@/components/busy-dialog";
import { listAdministeredOrganisations } from "@/components/organisations";
import type { Organisation } from "@/bridge/forms";
import type { PhotoReference } from "@/components/photo-image";
import { useSaveOnExit } from "@/components/save-on-exit";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { Separator } from "@/components/ui/separator";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { useCatalogue } from "@/i18n";
import { useLocation } from "@/shell/location";
import { SidebarToggle, useSidebar } from "@/shell/sidebar";
import { progressToast } from "@/shell/toasts";
import type { Album } from "@/shell/types";
import { Cover } from "./cover";
import { EventLogSection } from "./event-log";

/** What the screen edits and saves on leaving; `cover` null is unchanged. */
export interface EditedAlbumSettings {
  title: string;
  cover: number | null;
}

/** The members section of an album, supplied by the screen that owns it. */
export type MembersSectionComponent = React.ComponentType<{ album: Album }>;

export interface AlbumSettingsScreenProps {
  album: Album;
  membersSection?: MembersSectionComponent;
}

export function AlbumSettingsScreen(props: AlbumSettingsScreenProps): React.JSX.Element {
  const { album } = props;
  const t = useCatalogue();
  const { setLocation } = useLocation();
  const sidebar = useSidebar();
  const { photos } = useAlbumContent(album.id);

  const settings = useSaveOnExit<EditedAlbumSettings>(
    () => Promise.resolve({ title: album.caption, cover: null }),
    // The title goes whole every time; the back end leaves a null cover as it is.
    (edited) => saveAlbumSettings({ album: album.id, settings: { title: edited.title, cover: edited.cover } }),
    t.albumSettings.saveToast,
  );
  const [cover, setCover] = useState<PhotoReference | null>(
    album.cover === null ? null : { path: album.cover, thumbnail: album.coverThumbnail },
  );

  const MembersSection = props.membersSection;
  const sections: React.ReactNode[] = [
    <div key="cover-and-name" className="grid gap-6 sm:grid-cols-3">
      <div className="sm:col-span-1">
        <Cover
          cover={cover}
          photos={photos}
          editable={!album.forbiddenCommands.includes("SetCover")}
          onPick={(photo) => {
            settings.edit({ cover: photo.id });
            setCover({ path: photo.path, thumbnail: photo.thumbnail });
          }}
        />
      </div>
      <div className="flex flex-col gap-6 sm:col-span-2">
        <div className="flex flex-col gap-2">
          <Label htmlFor="album-name">{t.albumSettings.albumName}</Label>
          <Input
            id="album-name"
            value={settings.value?.title ?? album.caption}
            disabled={album.forbiddenCommands.includes("SetTitle")}
            onChange={(event) => settings.edit({ title: event.target.value })}
          />
        </div>
        <OrganisationField album={album} />
      </div>
    </div>,
    MembersSection !== undefined && <MembersSection key="members" album={album} />,
    <EventLogSection key="events" album={album} photos={photos} />,
    <ArchiveSection key="archive" album={album} />,
  ].filter(Boolean);

  return (
    <section data-screen="album-settings" className="min-h-0 flex-1 overflow-y-auto">
      <div className="mx-auto flex w-full max-w-2xl flex-col gap-8 p-4">
        <div className="flex items-center gap-2">
          {(!sidebar.open || sidebar.narrow) && <SidebarToggle label="Toggle side bar" />}
          <Button variant="ghost" onClick={() => setLocation({ page: "album-detail", albumId: album.id })}>
            <ArrowLeft />
            {t.albumSettings.backToAlbum}
          </Button>
        </div>
        {sections.map((section, index) => (
          <Fragment key={index}>
            {index > 0 && <Separator />}
            {section}
          </Fragment>
        ))}
      </div>
    </section>
  );
}

// An album keeps its organisation for good; an album without one may be put
// into one the user administers, unless it is end-to-end encrypted.
function OrganisationField(props: { album: Album }): React.JSX.Element | null {
  const { album } = props;
  const t = useCatalogue();
  const administered = useCommandQuery(() => listAdministeredOrganisations(), []).data ?? noOrganisations;

  const choose = useCallback(
    (value: string) => {
      progressToast(
        setAlbumOrganisation({ albumId: album.id, organisationId: Number(value) }),
        t.albumSettings.organisationToast,
      ).catch(() => {});
    },
    [album.id, t],
  );

  let field: React.ReactNode;
  if (album.organisationId !== null) {
    field = (
      <WithHint hint={t.albumSettings.organisationLockedHint}>
        <Input id="album-organisation" value={album.organisationName ?? ""} disabled readOnly />
      </WithHint>
    );
  } else if (administered.length === 0) {
    return null;
  } else {
    const select = (
      <Select onValueChange={choose} disabled={album.isEncrypted}>
        <SelectTrigger id="album-organisation" className="w-full">
          <SelectValue placeholder={t.albumSettings.chooseOrganisation} />
        </SelectTrigger>
        <SelectContent>
          {administered.map((organisation) => (
            <SelectItem key={organisation.id} value={String(organisation.id)}>
              {organisation.name}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
    );
    field = album.isEncrypted ? <WithHint hint={t.albumSettings.organisationEncrypted}>{select}</WithHint> : select;
  }
  return (
    <div data-testid="album-organisation" className="flex flex-col gap-2">
      <Label htmlFor="album-organisation">{t.albumSettings.organisation}</Label>
      {field}
    </div>
  );
}

// A disabled control takes no pointer events: the hint hangs on a wrapper.
function WithHint(props: { hint: string; children: React.ReactNode }): React.JSX.Element {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <span tabIndex={0} className="block">
          {props.children}
        </span>
      </TooltipTrigger>
      <TooltipContent>{props.hint}</TooltipContent>
    </Tooltip>
  );
}

function ArchiveSection(props: { album: Album }): React.JSX.Element {
  const t = useCatalogue();
  const [open, setOpen] = useState(false);
  // The album leaves the shared list through album_list_changed and the root
  // then goes home; a failure keeps the dialog open, its toast says why.
  return (
    <section className="flex flex-col items-start gap-2">
      <h2 className="text-lg font-semibold">{t.albumSettings.archiveAlbum}</h2>
      <p className="text-muted-foreground text-sm">{t.albumSettings.archiveDescription}</p>
      <Button variant="destructive" onClick={() => setOpen(true)}>
        {t.albumSettings.archiveAlbum}
      </Button>
      <ConfirmDialog
        open={open}
        onOpenChange={setOpen}
        testId="archive-dialog"
        title={t.albumSettings.archiveDialogTitle}
        description={t.albumSettings.archiveDialogDescription}
        confirmLabel={t.albumSettings.archiveAlbum}
        cancelLabel={t.common.cancel}
        destructive
        keepOpenOnFailure
        onConfirm={() =>
          progressToast(setAlbumArchived({ album: props.album.id, isArchived: true }), t.albumSettings.archiveToast)
        }
      />
    </section>
  );
}

const noOrganisations: Organisation[] = [];
