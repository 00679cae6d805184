// What the add-or-join dialog does with its field: join the organisation
// album picked from the suggestions, join by invitation link, or create an
// album with the name exactly as typed.
import type { OrganisationAlbum } from "@/bridge/forms";

export type AddOrJoinAction =
  | { kind: "empty" }
  | { kind: "join-organisation-album"; album: OrganisationAlbum }
  | { kind: "join"; id: string }
  | { kind: "create"; name: string; organisationId: number | null };

// The invitation id when the whole text is an invitation link.
export function linkInvitation(text: string, invitations: RegExp): string | null {
  return invitations.exec(text)?.[1] ?? null;
}

export function addOrJoinAction(
  text: string,
  picked: OrganisationAlbum | null,
  organisationId: number | null,
  invitations: RegExp,
): AddOrJoinAction {
  // Only a field with nothing in it is refused: a name of spaces is a name.
  if (text === "") return { kind: "empty" };
  if (picked !== null) return { kind: "join-organisation-album", album: picked };
  const id = linkInvitation(text, invitations);
  if (id !== null) return { kind: "join", id };
  return { kind: "create", name: text, organisationId };
}

// The organisation's albums whose title holds the trimmed text, ignoring case.
export function suggestions(albums: readonly OrganisationAlbum[], text: string): OrganisationAlbum[] {
  const wanted = text.trim().toLowerCase();
  return albums.filter((album) => album.title.toLowerCase().includes(wanted));
}
