// Walks catalogues for the catalogue's own tests: every key as a path with its
// value, and every text a key can produce, rendered with sample parameters.

import type { Catalogue, Overrides } from "./catalogue";
import type { ImportFolderResult } from "@/bridge/forms";

export interface Leaf {
  /** section.key or section.group.key */
  path: string;
  value: unknown;
  /** The group the key belongs to, as section.group, when it is in one. */
  group?: string;
}

const isGroup = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

export function leaves(catalogue: Catalogue | Overrides): Leaf[] {
  const out: Leaf[] = [];
  for (const [section, keys] of Object.entries(catalogue)) {
    for (const [key, value] of Object.entries(keys as Record<string, unknown>)) {
      if (isGroup(value)) {
        for (const [inner, innerValue] of Object.entries(value)) {
          out.push({ path: `${section}.${key}.${inner}`, value: innerValue, group: `${section}.${key}` });
        }
      } else {
        out.push({ path: `${section}.${key}`, value });
      }
    }
  }
  return out;
}

/** What a key holds, with the number of parameters of a text with parameters. */
export function kindOf(value: unknown): string {
  if (typeof value === "string") return "text";
  if (typeof value === "function") return `parameters:${value.length}`;
  if (Array.isArray(value)) return `list:${value.length}`;
  return typeof value;
}

/** The keys whose parameter is a count that picks between forms. */
export const countKeys = [
  "syncBanner.syncing",
  "syncBanner.receiving",
  "syncBanner.sending",
  "syncBanner.adding",
  "syncBanner.waiting",
  "albumDetail.filesIgnored",
  "albumDetail.selectedCount",
  "importFolder.description",
  "importFolder.unmatched",
  "photoViewer.deleteDialogTitle",
  "photoViewer.deleteDialogDescription",
  "photoViewer.deleteFailed",
] as const;

export const importResult = (failed: number): ImportFolderResult => ({
  albumsCreated: 3,
  filesQueued: 120,
  datesWritten: 14,
  failed: Array.from({ length: failed }, (_, i) => `/photos/site/IMG_${i}.jpg`),
  unmatched: 0,
});

export interface Rendering {
  path: string;
  args: unknown[];
  text: string;
}

/**
 * Every text a key can produce: a count text with 0, 1 and 2, an event text
 * with and without an author, importFolder.done with and without failures,
 * other texts with sample words for their parameters.
 */
export function renderings(leaf: Leaf): Rendering[] {
  const { path, value } = leaf;
  if (typeof value === "string") return [{ path, args: [], text: value }];
  if (Array.isArray(value)) return [{ path, args: [], text: value.join(", ") }];
  if (typeof value !== "function") throw new Error(`${path} holds ${typeof value}`);
  const render = (...args: unknown[]): Rendering => ({ path, args, text: value(...args) as string });
  if (path === "importFolder.done") return [render(importResult(0)), render(importResult(2))];
  if ((countKeys as readonly string[]).includes(path)) return [render(0), render(1), render(2)];
  const words = ["Alpha", "Bravo", "Charlie"].slice(1, value.length);
  if (path.startsWith("albumEvents.") && path !== "albumEvents.albumId") {
    return [render("Marie", ...words), render(null, ...words)];
  }
  return [render(...["Alpha", "Bravo", "Charlie"].slice(0, value.length))];
}

export function allRenderings(catalogue: Catalogue | Overrides): Rendering[] {
  return leaves(catalogue).flatMap(renderings);
}
