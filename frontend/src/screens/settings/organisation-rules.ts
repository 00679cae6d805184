// The rules of the organisation administration that do not need a screen:
// who may be added, what the add dialog's search keeps, and adding several
// people at once.
import type { Organisation, OrganisationMember } from "@/bridge/forms";
import type { Catalogue } from "@/i18n/catalogue";

import type { KnownUser } from "@/bridge/forms";


export function knownUserName(user: KnownUser, t: Catalogue): string {
  return user.nickname ?? t.albumMembers.unknownMember(user.userId);
}

export function memberName(member: OrganisationMember, t: Catalogue): string {
  return member.email ?? t.albumMembers.unknownMember(member.userId);
}

/** The known users who are not members of the organisation yet, in the
 * order of the known users. */
export function addCandidates(known: readonly KnownUser[], organisation: Organisation): KnownUser[] {
  const members = new Set((organisation.members ?? []).map((member) => member.userId));
  return known.filter((user) => !members.has(user.userId));
}

/** The candidates whose label contains the trimmed search, ignoring case. */
export function searchCandidates(candidates: readonly KnownUser[], search: string, t: Catalogue): KnownUser[] {
  const needle = search.trim().toLowerCase();
  return candidates.filter((user) => knownUserName(user, t).toLowerCase().includes(needle));
}

export type SetRole = (args: { organisationId: number; userId: number; role: "member" }) => Promise<unknown>;

/** Makes every user a member at the same time and waits for all of them;
 * answers the users whose call failed, in the order given. */
export async function addMembers(organisationId: number, users: readonly KnownUser[], setRole: SetRole): Promise<KnownUser[]> {
  const outcomes = await Promise.allSettled(users.map((user) => setRole({ organisationId, userId: user.userId, role: "member" })));
  return users.filter((_, index) => outcomes[index]!.status === "rejected");
}

/** The error text of an addition of which some calls failed. */
export function addFailedText(failed: readonly KnownUser[], t: Catalogue): string {
  return t.organisationSettings.addFailed(failed.map((user) => knownUserName(user, t)).join(", "));
}
