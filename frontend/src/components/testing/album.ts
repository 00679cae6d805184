// An album record for component tests: nothing optional set, unencrypted,
// outside any organisation, every command allowed; tests give what matters.
import type { Album } from "@/shell/types";

export function testAlbum(fields: Pick<Album, "id" | "caption"> & Partial<Album>): Album {
  return {
    webId: fields.id * 10,
    cover: null,
    coverThumbnail: null,
    ecoMode: false,
    organisationId: null,
    organisationName: null,
    forbiddenCommands: [],
    isEncrypted: false,
    ...fields,
  };
}
