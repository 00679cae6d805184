import { invoke } from "@/bridge";

export interface OrganisationMember {
  userId: number;
  email: string | null;
  role: "admin" | "member";
}

export interface Organisation {
  id: number;
  name: string;
  role: "admin" | "member";
  members: OrganisationMember[] | null;
}

export interface OrganisationAlbum {
  groupId: number;
  title: string;
}

/** The organisations the user administers, in the order the back end gives
 * them; empty when the list cannot be had. */
export async function listAdministeredOrganisations(withMembers = false): Promise<Organisation[]> {
  try {
    const organisations = await invoke<Organisation[]>("list_organisations", { withMembers });
    return organisations.filter((organisation) => organisation.role === "admin");
  } catch {
    return [];
  }
}

/** The albums of one organisation; empty when they cannot be had. */
export async function listOrganisationAlbums(organisationId: number): Promise<OrganisationAlbum[]> {
  try {
    return await invoke<OrganisationAlbum[]>("list_organisation_albums", { organisationId });
  } catch {
    return [];
  }
}
