// The members of an album, for its settings screen: who belongs to it and
// when each was last seen, renaming oneself in this album, removing others
// where the user may, and inviting more through the sharing dialog.
import { useId, useState } from "react";
import { PencilIcon, PlusIcon, UserMinusIcon } from "lucide-react";
import { listMembers, removeMember, saveAlbumSettings } from "@/bridge/commands";
import type { AlbumMember } from "@/bridge/forms";
import { useCommandQuery } from "@/bridge/use-command-query";
import { Avatar } from "@/components/avatar";
import { listAdministeredOrganisations } from "@/components/organisations";
import type { Organisation } from "@/bridge/forms";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Spinner } from "@/components/ui/spinner";
import { ConfirmDialog } from "@/components/busy-dialog";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { useCatalogue } from "@/i18n";
import type { Catalogue } from "@/i18n/catalogue";
import { usePageSettings } from "@/shell/page-settings";
import { progressToast } from "@/shell/toasts";
import type { Album } from "@/shell/types";
import { lastSeenText } from "./last-seen";
import { ShareDialog } from "./share-dialog";


function memberName(member: AlbumMember, t: Catalogue): string {
  return member.nickname ?? t.albumMembers.unknownMember(member.userId);
}

/** Whether the user may remove others: anyone in an album of no
 * organisation, only its administrators in an organisation's album. */
export function mayRemoveMembers(album: Album, administered: readonly Organisation[]): boolean {
  return album.organisationId === null || administered.some((organisation) => organisation.id === album.organisationId);
}

export function AlbumMembers(props: { album: Album }): React.JSX.Element {
  const t = useCatalogue();
  const { formattingLocale } = usePageSettings();
  const { album } = props;
  const listed = useCommandQuery(
    () =>
      listMembers({ albumId: album.id }).catch((error: unknown) => {
        console.error("Unable to load members", error);
        throw error;
      }),
    [album.id],
  );
  const members = listed.data ?? null;
  const loadFailed = listed.error !== undefined;
  const reload = listed.reload;
  const administered = useCommandQuery(() => listAdministeredOrganisations(), []).data ?? noOrganisations;
  const [removing, setRemoving] = useState<AlbumMember | null>(null);
  const [renaming, setRenaming] = useState(false);
  const [sharing, setSharing] = useState(false);

  const canRemove = mayRemoveMembers(album, administered);
  const me = members?.find((member) => member.isMe);
  const now = Date.now();

  return (
    <section data-testid="album-members" className="flex w-full max-w-xl flex-col gap-3">
      <h2 className="text-lg font-semibold">{t.albumMembers.title}</h2>
      {loadFailed ? (
        <p className="text-sm text-destructive">{t.albumMembers.loadFailed}</p>
      ) : members === null ? (
        <div role="status" className="flex justify-center py-4">
          <Spinner />
        </div>
      ) : (
        <ul className="flex flex-col gap-1">
          {members.map((member, index) => {
            const name = memberName(member, t);
            const seen = member.isMe ? null : lastSeenText(member.lastSeen, now, formattingLocale, t);
            return (
              <li
                // The service may list a user twice; the place keeps them apart.
                key={`${member.userId}-${index}`}
                data-member-id={member.userId}
                className="flex items-center gap-3 rounded-md px-2 py-1.5"
              >
                <Avatar userId={member.userId} name={member.nickname} />
                <div className="flex min-w-0 flex-1 flex-col">
                  <span className="flex min-w-0 items-center gap-2">
                    <span className="truncate font-medium">{name}</span>
                    {member.isMe && <Badge variant="secondary">{t.albumMembers.you}</Badge>}
                  </span>
                  {seen !== null && <span className="text-xs text-muted-foreground">{seen}</span>}
                </div>
                {member.isMe ? (
                  <IconAction label={t.albumMembers.editName} onClick={() => setRenaming(true)}>
                    <PencilIcon />
                  </IconAction>
                ) : (
                  canRemove && (
                    <IconAction label={t.albumMembers.removeMember} onClick={() => setRemoving(member)}>
                      <UserMinusIcon />
                    </IconAction>
                  )
                )}
              </li>
            );
          })}
        </ul>
      )}
      <div>
        <Button variant="outline" onClick={() => setSharing(true)}>
          <PlusIcon />
          {t.albumMembers.inviteMembers}
        </Button>
      </div>
      {renaming && (
        <RenameDialog albumId={album.id} nickname={me?.nickname ?? ""} onClose={() => setRenaming(false)} onSaved={reload} />
      )}
      {removing !== null && (
        <RemoveDialog
          album={album}
          member={removing}
          onClose={() => setRemoving(null)}
          onRemoved={() => {
            setRemoving(null);
            reload();
          }}
        />
      )}
      <ShareDialog album={album} open={sharing} onOpenChange={setSharing} />
    </section>
  );
}

function IconAction(props: { label: string; onClick: () => void; children: React.ReactNode }): React.JSX.Element {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <Button variant="ghost" size="icon-sm" aria-label={props.label} onClick={props.onClick}>
          {props.children}
        </Button>
      </TooltipTrigger>
      <TooltipContent>{props.label}</TooltipContent>
    </Tooltip>
  );
}

function RenameDialog(props: {
  albumId: number;
  nickname: string;
  onClose: () => void;
  onSaved: () => void;
}): React.JSX.Element {
  const t = useCatalogue();
  const fieldId = useId();
  const [text, setText] = useState(props.nickname);
  const blank = text.trim() === "";

  const save = () => {
    props.onClose();
    // The name as typed: spaces the user put around it are theirs to keep.
    const saving = saveAlbumSettings({
      album: props.albumId,
      settings: { title: null, cover: null, nickname: text },
    });
    progressToast(saving, t.albumMembers.nicknameToast).then(props.onSaved, () => {});
  };

  return (
    <Dialog open onOpenChange={(open) => !open && props.onClose()}>
      <DialogContent data-testid="rename-dialog">
        <form
          className="grid gap-4"
          onSubmit={(event) => {
            event.preventDefault();
            if (!blank) save();
          }}
        >
          <DialogHeader>
            <DialogTitle>{t.albumMembers.editName}</DialogTitle>
          </DialogHeader>
          <div className="grid gap-2">
            <Label htmlFor={fieldId}>{t.albumMembers.yourName}</Label>
            <Input id={fieldId} autoFocus value={text} onChange={(event) => setText(event.target.value)} />
          </div>
          <DialogFooter>
            <Button variant="outline" onClick={props.onClose}>
              {t.common.cancel}
            </Button>
            <Button type="submit" disabled={blank}>
              {t.common.save}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}

function RemoveDialog(props: {
  album: Album;
  member: AlbumMember;
  onClose: () => void;
  onRemoved: () => void;
}): React.JSX.Element {
  const t = useCatalogue();
  // A failed removal keeps the dialog open, its toast says why.
  return (
    <ConfirmDialog
      open
      onOpenChange={(open) => !open && props.onClose()}
      testId="remove-member-dialog"
      title={t.albumMembers.removeDialogTitle(memberName(props.member, t), props.album.caption)}
      description={t.albumMembers.removeDialogDescription}
      confirmLabel={t.albumMembers.remove}
      cancelLabel={t.common.cancel}
      destructive
      keepOpenOnFailure
      onConfirm={() =>
        progressToast(removeMember({ albumId: props.album.id, userId: props.member.userId }), t.albumMembers.removeToast).then(
          props.onRemoved,
        )
      }
    />
  );
}

const noOrganisations: Organisation[] = [];
