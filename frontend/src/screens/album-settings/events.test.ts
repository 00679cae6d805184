import { describe, expect, it } from "vitest";
import { buildCatalogue } from "@/i18n";
import { eventPhotoId, eventSentence } from "./events";
import type { AlbumEvent } from "@/bridge/forms";

const en = buildCatalogue("en", null);
const fr = buildCatalogue("fr", null);
const nl = buildCatalogue("nl", null);

type Authorship = Pick<AlbumEvent, "time" | "authorId" | "authorNickname">;
// The fields of one type of event, without its authorship.
type Fields = AlbumEvent extends infer E ? (E extends unknown ? Omit<E, keyof Authorship> : never) : never;

const byBea: Authorship = { time: "2024-07-14T18:05:09+00:00", authorId: 7, authorNickname: "Bea" };
const byMe: Authorship = { time: "2024-07-14T18:05:09+00:00", authorId: null, authorNickname: null };
const event = (author: Authorship, fields: Fields) => ({ ...author, ...fields }) as AlbumEvent;

describe("event sentences", () => {
  // Every type of the log, with the sentence as another member's entry and
  // as the user's own.
  it.each<[Fields, string, string]>([
    [{ type: "setTitle", title: "Alps" }, 'Bea changed the album title to "Alps"', 'You changed the album title to "Alps"'],
    [{ type: "setCover", photoId: 3 }, "Bea changed the cover", "You changed the cover"],
    [{ type: "setDescription", photoId: 3 }, "Bea changed a photo's description", "You changed a photo's description"],
    [{ type: "addPhoto", photoId: 3 }, "Bea added a photo", "You added a photo"],
    [{ type: "deletePhoto", photoId: null }, "Bea deleted a photo", "You deleted a photo"],
    [{ type: "editPhoto", photoId: 3 }, "Bea edited a photo", "You edited a photo"],
    [{ type: "markLost", photoId: 3 }, "Bea marked a photo as lost", "You marked a photo as lost"],
    [
      { type: "setNickname", userId: 9, nickname: "Cid", value: "Cidou" },
      `Bea set Cid's nickname to "Cidou"`,
      `You set Cid's nickname to "Cidou"`,
    ],
    [{ type: "setEcoMode", value: true }, "Bea turned eco mode on", "You turned eco mode on"],
    [{ type: "setEcoMode", value: false }, "Bea turned eco mode off", "You turned eco mode off"],
    [{ type: "setArchived", isArchived: true }, "Bea archived the album", "You archived the album"],
    [{ type: "setArchived", isArchived: false }, "Bea restored the album", "You restored the album"],
    [{ type: "join" }, "Bea joined the album", "You joined the album"],
    [{ type: "enableEncryption" }, "Bea enabled end-to-end encryption", "You enabled end-to-end encryption"],
    [{ type: "setOrganisation" }, "Bea added the album to an organisation", "You added the album to an organisation"],
    [
      { type: "setOrganisationName", name: "Acme" },
      'Bea set the organisation name to "Acme"',
      'You set the organisation name to "Acme"',
    ],
    [{ type: "setPermissions", userId: 9, nickname: "Cid" }, "Bea updated Cid's permissions", "You updated Cid's permissions"],
  ])("%o", (fields, other, own) => {
    expect(eventSentence(en, event(byBea, fields))).toBe(other);
    expect(eventSentence(en, event(byMe, fields))).toBe(own);
  });

  it("names an author or member without nickname by id", () => {
    const anonymous = { ...byBea, authorNickname: null };
    expect(eventSentence(en, event(anonymous, { type: "addPhoto", photoId: 1 }))).toBe("User 7 added a photo");
    expect(eventSentence(en, event(byMe, { type: "setPermissions", userId: 9, nickname: null }))).toBe(
      "You updated User 9's permissions",
    );
    expect(eventSentence(fr, event(anonymous, { type: "join" }))).toBe("Utilisateur 7 a rejoint l'album");
  });

  // The user's own form carries the verb in French and Dutch.
  it.each([
    ["fr", fr, { type: "join" }, "Bea a rejoint l'album", "Vous avez rejoint l'album"],
    ["nl", nl, { type: "join" }, "Bea is lid geworden van het album", "Je bent lid geworden van het album"],
    ["nl", nl, { type: "setTitle", title: "Alpen" }, 'Bea heeft de albumtitel gewijzigd in "Alpen"', 'Je hebt de albumtitel gewijzigd in "Alpen"'],
    ["fr", fr, { type: "setTitle", title: "Alpes" }, "Bea a changé le titre de l'album en « Alpes »", "Vous avez changé le titre de l'album en « Alpes »"],
  ] as const)("%s: %o", (_, t, fields, other, own) => {
    expect(eventSentence(t, event(byBea, fields as Fields))).toBe(other);
    expect(eventSentence(t, event(byMe, fields as Fields))).toBe(own);
  });
});

describe("eventPhotoId", () => {
  it.each<[Fields, number | null]>([
    [{ type: "addPhoto", photoId: 5 }, 5],
    [{ type: "deletePhoto", photoId: null }, null],
    [{ type: "setTitle", title: "x" }, null],
    [{ type: "setNickname", userId: 5, nickname: null, value: "x" }, null],
  ])("%o gives %s", (fields, id) => {
    expect(eventPhotoId(event(byBea, fields))).toBe(id);
  });
});
