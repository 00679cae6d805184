import { beforeEach, describe, expect, it } from "vitest";
import { listAdministeredOrganisations, listOrganisationAlbums } from "./organisations";
import type { Organisation } from "@/bridge/forms";
import { installBridgeDouble, type BridgeDouble } from "./testing/bridge-double";

const organisation = (id: number, role: "admin" | "member"): Organisation => ({ id, name: `Org ${id}`, role, members: null });

let bridge: BridgeDouble;
beforeEach(() => {
  bridge = installBridgeDouble();
});

describe("administered organisations", () => {
  it("keeps the organisations the user administers, in the order received", async () => {
    bridge.reply("list_organisations", [organisation(3, "admin"), organisation(1, "member"), organisation(2, "admin")]);
    expect((await listAdministeredOrganisations()).map((o) => o.id)).toEqual([3, 2]);
  });

  it.each([
    { asked: undefined, sent: false },
    { asked: true, sent: true },
  ])("asks for member lists only when told ($asked)", async ({ asked, sent }) => {
    bridge.reply("list_organisations", []);
    await listAdministeredOrganisations(asked);
    expect(bridge.callsOf("list_organisations")).toEqual([{ withMembers: sent }]);
  });

  it.each([
    ["list_organisations", () => listAdministeredOrganisations()],
    ["list_organisation_albums", () => listOrganisationAlbums(3)],
  ] as const)("%s failing answers an empty list", async (command, call) => {
    bridge.fail(command, "Connection failure");
    expect(await call()).toEqual([]);
  });

  it("lists one organisation's albums", async () => {
    bridge.reply("list_organisation_albums", [{ groupId: 40, title: "Site A" }]);
    expect(await listOrganisationAlbums(3)).toEqual([{ groupId: 40, title: "Site A" }]);
    expect(bridge.callsOf("list_organisation_albums")).toEqual([{ organisationId: 3 }]);
  });
});
