import { describe, expect, it } from "vitest";
import { invitationPattern } from "@/shell/deep-links";
import { addOrJoinAction, suggestions } from "./add-or-join-rules";

const invitations = invitationPattern("vantro.example");
const site = { groupId: 71, title: "Site Nord" };

describe("add-or-join action", () => {
  it.each([
    { name: "an empty field", text: "", picked: null, org: 5, expected: { kind: "empty" } },
    { name: "spaces are a name, sent as typed", text: "   ", picked: null, org: null, expected: { kind: "create", name: "   ", organisationId: null } },
    { name: "a name keeps its spaces", text: " Trip ", picked: null, org: 5, expected: { kind: "create", name: " Trip ", organisationId: 5 } },
    { name: "an invitation link", text: "https://vantro.example/i#ab_C=/+-", picked: null, org: 5, expected: { kind: "join", id: "ab_C=/+-" } },
    { name: "the program's own scheme", text: "vantro://i#xyz", picked: null, org: null, expected: { kind: "join", id: "xyz" } },
    { name: "a link with trailing text is a name", text: "vantro://i#xyz ", picked: null, org: null, expected: { kind: "create", name: "vantro://i#xyz ", organisationId: null } },
    { name: "a picked organisation album beats a link", text: "vantro://i#xyz", picked: site, org: 5, expected: { kind: "join-organisation-album", album: site } },
    { name: "a picked organisation album beats the name", text: "Site Nord", picked: site, org: 5, expected: { kind: "join-organisation-album", album: site } },
  ])("$name", ({ text, picked, org, expected }) => {
    expect(addOrJoinAction(text, picked, org, invitations)).toEqual(expected);
  });
});

describe("suggestions", () => {
  const albums = [site, { groupId: 72, title: "Chantier SUD" }, { groupId: 73, title: "Nordic" }];
  it.each([
    { text: "nord", expected: [71, 73] },
    { text: "  sud ", expected: [72] },
    { text: "", expected: [71, 72, 73] },
    { text: "east", expected: [] },
  ])("'$text' suggests $expected", ({ text, expected }) => {
    expect(suggestions(albums, text).map((a) => a.groupId)).toEqual(expected);
  });
});
