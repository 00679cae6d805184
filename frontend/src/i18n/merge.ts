import type { Catalogue, Overrides } from "./catalogue";

/**
 * Lays an edition's overrides over a base catalogue. Every section of the base
 * keeps all its keys; a key the overrides give replaces the base value one
 * level deep, so a group is replaced whole and never mixed key by key with the
 * base. Sections the base does not have are ignored. The result is frozen: it
 * is read for the life of the page and never changed.
 */
export function mergeCatalogue(base: Catalogue, overrides: Overrides): Catalogue {
  const merged: Record<string, unknown> = {};
  for (const name of Object.keys(base) as (keyof Catalogue)[]) {
    merged[name] = deepFreeze({ ...base[name], ...overrides[name] });
  }
  return Object.freeze(merged) as unknown as Catalogue;
}

function deepFreeze<T extends object>(value: T): T {
  for (const child of Object.values(value)) {
    if (typeof child === "object" && child !== null && !Object.isFrozen(child)) deepFreeze(child);
  }
  return Object.freeze(value);
}
