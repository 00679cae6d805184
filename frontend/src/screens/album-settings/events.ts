// The album's event log: the records list_album_events answers and the
// sentence each one reads as.
import type { Author, Catalogue } from "@/i18n/catalogue";

import type { AlbumEvent } from "@/bridge/forms";


type EventBase = Pick<AlbumEvent, "time" | "authorId" | "authorNickname">;

/** How a member is written: their nickname, else "User <id>". */
function member(t: Catalogue, id: number, nickname: string | null): string {
  return nickname ?? t.albumMembers.unknownMember(id);
}

/** The author as the catalogue takes it: none for the user's own entries. */
export function eventAuthor(t: Catalogue, event: EventBase): Author {
  return event.authorId === null ? null : member(t, event.authorId, event.authorNickname);
}

export function eventSentence(t: Catalogue, event: AlbumEvent): string {
  const e = t.albumEvents;
  const author = eventAuthor(t, event);
  switch (event.type) {
    case "setTitle":
      return e.setTitle(author, event.title);
    case "setCover":
    case "setDescription":
    case "addPhoto":
    case "deletePhoto":
    case "editPhoto":
    case "markLost":
      return e[event.type](author);
    case "setNickname":
      return e.setNickname(author, member(t, event.userId, event.nickname), event.value);
    case "setEcoMode":
      return event.value ? e.ecoOn(author) : e.ecoOff(author);
    case "setArchived":
      return event.isArchived ? e.archived(author) : e.unarchived(author);
    case "join":
      return e.joined(author);
    case "enableEncryption":
      return e.enabledEncryption(author);
    case "setOrganisation":
      return e.setOrganisation(author);
    case "setOrganisationName":
      return e.setOrganisationName(author, event.name);
    case "setPermissions":
      return e.setPermissions(author, member(t, event.userId, event.nickname));
  }
}

/** The photo id of an event, when it names one. */
export function eventPhotoId(event: AlbumEvent): number | null {
  return "photoId" in event ? event.photoId : null;
}
