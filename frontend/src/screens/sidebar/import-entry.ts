import type { Organisation } from "@/bridge/forms";

// The folder import is offered to administrators of this one organisation
// only: its albums follow the worksite folder layout the import reads.
export const importOrganisationId = 3;

// The organisation the import entry opens with, or null when the entry is
// not shown: being an administrator elsewhere, or a mere member of this
// organisation, is not enough.
export function importOrganisation(administered: readonly Organisation[]): Organisation | null {
  return administered.find((organisation) => organisation.id === importOrganisationId && organisation.role === "admin") ?? null;
}
