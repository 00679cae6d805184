// The administration of the organisations the user administers: their
// members' roles, removing members and adding people the user shares albums
// with. The user's own line is fixed: nobody demotes or removes themself here.
import { PlusIcon, SearchIcon, UserMinusIcon } from "lucide-react";
import { useId, useState } from "react";
import { listKnownUsers, removeOrganisationMember, setOrganisationRole } from "@/bridge/commands";
import { useCommandQuery } from "@/bridge/use-command-query";
import { listAdministeredOrganisations } from "@/components/organisations";
import type { Organisation, OrganisationMember } from "@/bridge/forms";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Separator } from "@/components/ui/separator";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { useCatalogue } from "@/i18n";
import { progressToast, toast } from "@/shell/toasts";
import {
  addCandidates,
  addFailedText,
  addMembers,
  knownUserName,
  memberName,
  searchCandidates,
} from "./organisation-rules";
import type { KnownUser } from "@/bridge/forms";

type Role = OrganisationMember["role"];

/** Nothing at all while the user administers no organisation; otherwise the
 * section under a separator. */
export function OrganisationSection(props: { userId: number }): React.JSX.Element | null {
  const t = useCatalogue();
  // Reloaded after every successful change, and after every addition.
  const administered = useCommandQuery(() => listAdministeredOrganisations(true), []);
  const organisations = administered.data ?? [];
  const reload = administered.reload;
  const known =
    useCommandQuery(
      () =>
        listKnownUsers().catch((error: unknown) => {
          console.error("Unable to load known users", error);
          throw error;
        }),
      [],
    ).data ?? [];

  if (organisations.length === 0) return null;
  return (
    <>
      <Separator />
      <section data-testid="organisations" className="flex flex-col gap-4">
        <h2 className="text-lg font-semibold">{t.organisationSettings.title}</h2>
        {organisations.map((organisation) => (
          <OrganisationCard
            key={organisation.id}
            organisation={organisation}
            userId={props.userId}
            candidates={addCandidates(known, organisation)}
            onChanged={reload}
          />
        ))}
      </section>
    </>
  );
}

function OrganisationCard(props: {
  organisation: Organisation;
  userId: number;
  candidates: KnownUser[];
  onChanged: () => void;
}): React.JSX.Element {
  const { organisation, userId, onChanged } = props;
  const t = useCatalogue();
  const [adding, setAdding] = useState(false);

  const changeRole = (member: OrganisationMember, role: Role) => {
    progressToast(
      setOrganisationRole({ organisationId: organisation.id, userId: member.userId, role }),
      t.organisationSettings.roleToast,
    ).then(onChanged, () => {});
  };
  const remove = (member: OrganisationMember) => {
    progressToast(
      removeOrganisationMember({ organisationId: organisation.id, userId: member.userId }),
      t.organisationSettings.removeToast,
    ).then(onChanged, () => {});
  };
  const add = (users: KnownUser[]) => {
    const work = addMembers(organisation.id, users, (args) => setOrganisationRole(args)).then((failed) => {
      if (failed.length > 0) throw new Error(addFailedText(failed, t));
    });
    toast.promise(work, {
      loading: t.organisationSettings.addToast.loading,
      success: t.organisationSettings.addToast.success,
      error: (error: Error) => error.message,
    });
    // Some may have been added even when others failed.
    work.then(onChanged, onChanged);
  };

  return (
    <div data-organisation-id={organisation.id} className="flex flex-col gap-2 rounded-lg border p-3">
      <div className="flex items-center gap-2">
        <h3 className="min-w-0 flex-1 truncate font-medium">{organisation.name}</h3>
        <Button variant="outline" size="sm" disabled={props.candidates.length === 0} onClick={() => setAdding(true)}>
          <PlusIcon />
          {t.organisationSettings.addMember}
        </Button>
      </div>
      <ul className="flex flex-col gap-1">
        {(organisation.members ?? []).map((member) => (
          <MemberLine
            key={member.userId}
            member={member}
            own={member.userId === userId}
            onRole={(role) => changeRole(member, role)}
            onRemove={() => remove(member)}
          />
        ))}
      </ul>
      {adding && (
        <AddMembersDialog
          candidates={props.candidates}
          onClose={() => setAdding(false)}
          onAdd={(users) => {
            setAdding(false);
            add(users);
          }}
        />
      )}
    </div>
  );
}

function MemberLine(props: {
  member: OrganisationMember;
  own: boolean;
  onRole: (role: Role) => void;
  onRemove: () => void;
}): React.JSX.Element {
  const { member, own } = props;
  const t = useCatalogue();
  const nameId = useId();
  return (
    <li data-member-id={member.userId} className="flex items-center gap-2 rounded-md px-1 py-1">
      <span id={nameId} className="min-w-0 flex-1 truncate text-sm">
        {memberName(member, t)}
      </span>
      <Select
        value={member.role}
        disabled={own}
        onValueChange={(role) => {
          if (role !== member.role) props.onRole(role as Role);
        }}
      >
        <SelectTrigger size="sm" aria-labelledby={nameId} className="w-36">
          <SelectValue />
        </SelectTrigger>
        <SelectContent>
          <SelectItem value="admin">{t.organisationSettings.roles.admin}</SelectItem>
          <SelectItem value="member">{t.organisationSettings.roles.member}</SelectItem>
        </SelectContent>
      </Select>
      <Tooltip>
        <TooltipTrigger asChild>
          <Button variant="ghost" size="icon-sm" aria-label={t.organisationSettings.removeMember} disabled={own} onClick={props.onRemove}>
            <UserMinusIcon />
          </Button>
        </TooltipTrigger>
        <TooltipContent>{t.organisationSettings.removeMember}</TooltipContent>
      </Tooltip>
    </li>
  );
}

// Opened afresh each time: an empty search and nothing ticked.
function AddMembersDialog(props: {
  candidates: KnownUser[];
  onClose: () => void;
  onAdd: (users: KnownUser[]) => void;
}): React.JSX.Element {
  const t = useCatalogue();
  const [search, setSearch] = useState("");
  const [ticked, setTicked] = useState<ReadonlySet<number>>(new Set());
  const searchId = useId();
  const shown = searchCandidates(props.candidates, search, t);

  const tick = (userId: number, on: boolean) => {
    setTicked((current) => {
      const next = new Set(current);
      if (on) next.add(userId);
      else next.delete(userId);
      return next;
    });
  };

  return (
    <Dialog open onOpenChange={(open) => !open && props.onClose()}>
      <DialogContent data-testid="add-members-dialog" aria-describedby={undefined}>
        <DialogHeader>
          <DialogTitle>{t.organisationSettings.addMember}</DialogTitle>
        </DialogHeader>
        <div className="relative">
          <Label htmlFor={searchId} className="sr-only">
            {t.organisationSettings.searchPlaceholder}
          </Label>
          <SearchIcon className="pointer-events-none absolute top-1/2 left-2.5 size-4 -translate-y-1/2 text-muted-foreground" />
          <Input
            id={searchId}
            className="pl-8"
            placeholder={t.organisationSettings.searchPlaceholder}
            value={search}
            onChange={(event) => setSearch(event.target.value)}
          />
        </div>
        <ul className="flex max-h-72 flex-col gap-1 overflow-y-auto [scrollbar-width:thin]">
          {shown.map((user) => {
            const id = `${searchId}-${user.userId}`;
            return (
              <li key={user.userId} data-candidate-id={user.userId} className="flex items-center gap-2 rounded-md px-1 py-1.5">
                <Checkbox id={id} checked={ticked.has(user.userId)} onCheckedChange={(on) => tick(user.userId, on === true)} />
                <Label htmlFor={id} className="min-w-0 flex-1 truncate font-normal">
                  {knownUserName(user, t)}
                </Label>
              </li>
            );
          })}
        </ul>
        <DialogFooter>
          <Button variant="outline" onClick={props.onClose}>
            {t.common.cancel}
          </Button>
          <Button
            disabled={ticked.size === 0}
            onClick={() => props.onAdd(props.candidates.filter((user) => ticked.has(user.userId)))}
          >
            {t.organisationSettings.add}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
