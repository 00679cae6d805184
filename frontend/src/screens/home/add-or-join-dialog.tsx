// The dialog that creates an album (private or in an organisation the user
// administers), joins one from a pasted invitation link, or joins one of the
// organisation's albums picked from the suggestions.
import { ChevronDown } from "lucide-react";
import { useEffect, useId, useState } from "react";
import { createAlbum, join, joinOrganisationAlbum } from "@/bridge/commands";
import { useCommandQuery } from "@/bridge/use-command-query";
import { listAdministeredOrganisations, listOrganisationAlbums } from "@/components/organisations";
import type { Organisation, OrganisationAlbum } from "@/bridge/forms";
import { useOpenedOnce } from "@/components/opened-once";
import { Button } from "@/components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { ToggleGroup, ToggleGroupItem } from "@/components/ui/toggle-group";
import { Spinner } from "@/components/ui/spinner";
import { useCatalogue } from "@/i18n";
import { invitationPattern } from "@/shell/deep-links";
import { addOrJoinAction, linkInvitation, suggestions } from "./add-or-join-rules";

const invitations = invitationPattern(__VANTRO_WEB_HOST__);
const privateChoice = "private";

export interface AddOrJoinDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

export function AddOrJoinDialog(props: AddOrJoinDialogProps): React.JSX.Element | null {
  const t = useCatalogue();
  if (!useOpenedOnce(props.open)) return null;
  return (
    <Dialog open={props.open} onOpenChange={props.onOpenChange}>
      <DialogContent closeLabel={t.common.close} data-testid="add-or-join-dialog">
        {/* Mounted per opening, so nothing of one opening is kept for the next. */}
        <AddOrJoinForm close={() => props.onOpenChange(false)} />
      </DialogContent>
    </Dialog>
  );
}

// The organisations the user administers; the choice starts at the first of
// them, or private when there is none.
function useOrganisationChoice() {
  const [organisations, setOrganisations] = useState<Organisation[]>([]);
  const [choice, setChoice] = useState<number | null>(null);
  useEffect(() => {
    let shown = true;
    void listAdministeredOrganisations().then((list) => {
      if (!shown) return;
      setOrganisations(list);
      setChoice(list[0]?.id ?? null);
    });
    return () => {
      shown = false;
    };
  }, []);
  return { organisations, choice, setChoice };
}

// The chosen organisation's albums; an answer for an earlier choice is dropped.
function useOrganisationAlbums(organisationId: number | null): OrganisationAlbum[] {
  const albums = useCommandQuery(() => listOrganisationAlbums(organisationId ?? 0), [organisationId], {
    enabled: organisationId !== null,
  });
  return albums.data ?? noAlbums;
}

const noAlbums: OrganisationAlbum[] = [];

function AddOrJoinForm(props: { close: () => void }): React.JSX.Element {
  const t = useCatalogue();
  const fieldId = useId();
  const listId = useId();
  const { organisations, choice, setChoice } = useOrganisationChoice();
  const organisationAlbums = useOrganisationAlbums(choice);
  const [text, setText] = useState("");
  const [picked, setPicked] = useState<OrganisationAlbum | null>(null);
  const [listOpen, setListOpen] = useState(false);
  const [busy, setBusy] = useState(false);

  const isLink = linkInvitation(text, invitations) !== null;
  const joining = isLink || picked !== null;
  const shownSuggestions = listOpen ? suggestions(organisationAlbums, text) : [];

  const type = (value: string) => {
    setText(value);
    setPicked(null);
    setListOpen(value.trim() !== "");
  };

  const pick = (album: OrganisationAlbum) => {
    setPicked(album);
    setText(album.title);
    setListOpen(false);
  };

  const choose = (value: string) => {
    // Pressing the active toggle again would clear the choice: keep it.
    if (value === "") return;
    setChoice(value === privateChoice ? null : Number(value));
    // A suggestion belongs to the organisation it was picked from.
    setPicked(null);
  };

  const confirm = async () => {
    if (busy) return;
    const action = addOrJoinAction(text, picked, choice, invitations);
    if (action.kind === "empty") {
      window.alert(t.addAlbum.emptyFieldAlert);
      return;
    }
    setBusy(true);
    try {
      if (action.kind === "join-organisation-album") await joinOrganisationAlbum({ ...action.album });
      else if (action.kind === "join") await join({ id: action.id });
      else await createAlbum({ name: action.name, organisationId: action.organisationId });
      props.close();
    } catch {
      window.alert(action.kind === "create" ? t.addAlbum.createFailed : t.addAlbum.joinFailed);
    } finally {
      setBusy(false);
    }
  };

  return (
    <form
      className="grid gap-4"
      onSubmit={(event) => {
        event.preventDefault();
        void confirm();
      }}
    >
      <DialogHeader>
        <DialogTitle>{t.addAlbum.title}</DialogTitle>
        <DialogDescription>{t.addAlbum.description}</DialogDescription>
      </DialogHeader>

      <div className="grid gap-2">
        <Label htmlFor={fieldId}>{t.addAlbum.fieldLabel}</Label>
        <div className="relative">
          <Input
            id={fieldId}
            value={text}
            placeholder={t.addAlbum.placeholder}
            autoComplete="off"
            role="combobox"
            aria-expanded={shownSuggestions.length > 0}
            aria-controls={listId}
            aria-autocomplete="list"
            className={organisationAlbums.length > 0 ? "pr-9" : undefined}
            onChange={(event) => type(event.target.value)}
          />
          {organisationAlbums.length > 0 && (
            <button
              type="button"
              aria-label={t.addAlbum.showAlbums}
              aria-expanded={listOpen}
              // The field keeps the focus.
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => setListOpen((open) => !open)}
              className="text-muted-foreground hover:text-foreground absolute inset-y-0 right-0 flex w-9 items-center justify-center"
            >
              <ChevronDown className="size-4" />
            </button>
          )}
          {shownSuggestions.length > 0 && (
            <ul
              id={listId}
              role="listbox"
              className="bg-popover text-popover-foreground absolute inset-x-0 top-full z-10 mt-1 max-h-64 overflow-y-auto rounded-md border p-1 shadow-md"
            >
              {shownSuggestions.map((album) => (
                <li
                  key={album.groupId}
                  role="option"
                  aria-selected={picked?.groupId === album.groupId}
                  onMouseDown={(event) => event.preventDefault()}
                  onClick={() => pick(album)}
                  className="hover:bg-accent hover:text-accent-foreground cursor-default truncate rounded-sm px-2 py-1.5 text-sm"
                >
                  {album.title}
                </li>
              ))}
            </ul>
          )}
        </div>
      </div>

      {organisations.length > 0 && !isLink && (
        <ToggleGroup
          type="single"
          value={choice === null ? privateChoice : String(choice)}
          onValueChange={choose}
          className="flex-wrap"
        >
          <ToggleGroupItem variant="outline" value={privateChoice}>{t.addAlbum.private}</ToggleGroupItem>
          {organisations.map((organisation) => (
            <ToggleGroupItem variant="outline" key={organisation.id} value={String(organisation.id)}>
              {organisation.name}
            </ToggleGroupItem>
          ))}
        </ToggleGroup>
      )}

      <DialogFooter>
        <Button variant="outline" onClick={props.close}>
          {t.common.cancel}
        </Button>
        <Button type="submit" disabled={busy}>
          {busy && <Spinner />}
          {joining ? t.addAlbum.join : t.addAlbum.create}
        </Button>
      </DialogFooter>
    </form>
  );
}
