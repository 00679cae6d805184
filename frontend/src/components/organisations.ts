import * as program from "@/bridge/commands";
import type { Organisation, OrganisationAlbum } from "@/bridge/forms";


/** The organisations the user administers, in the order the back end gives
 * them; empty when the list cannot be had. */
export async function listAdministeredOrganisations(withMembers = false): Promise<Organisation[]> {
  try {
    const organisations = await program.listOrganisations({ withMembers });
    return organisations.filter((organisation) => organisation.role === "admin");
  } catch {
    return [];
  }
}

/** The albums of one organisation; empty when they cannot be had. */
export async function listOrganisationAlbums(organisationId: number): Promise<OrganisationAlbum[]> {
  try {
    return await program.listOrganisationAlbums({ organisationId });
  } catch {
    return [];
  }
}
