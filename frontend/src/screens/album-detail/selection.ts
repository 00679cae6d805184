// The grid's selection: a set of photo ids and the anchor of range selection
// (the photo toggled last, the set right after that toggle, and whether the
// toggle added or removed). Every function returns a new value.

export interface Anchor {
  id: number;
  ids: ReadonlySet<number>;
  added: boolean;
}

export interface Selection {
  ids: ReadonlySet<number>;
  anchor: Anchor | null;
}

/** The ids of the shown photos in order, as a store of columns gives them
 * (`PhotoList`) without a list of its own. */
export interface ShownIds {
  id(position: number): number;
  positionOf(id: number): number;
}

function idsOf(shown: readonly number[] | ShownIds): ShownIds {
  if (!Array.isArray(shown)) return shown as ShownIds;
  const list = shown as readonly number[];
  return { id: (position) => list[position] as number, positionOf: (id) => list.indexOf(id) };
}

export const emptySelection: Selection = { ids: new Set(), anchor: null };

export function toggle(selection: Selection, id: number): Selection {
  const ids = new Set(selection.ids);
  const added = !ids.has(id);
  if (added) ids.add(id);
  else ids.delete(id);
  return { ids, anchor: { id, ids, added } };
}

/** From the anchor's set, adds (or removes, after an untick) every shown
 * photo between the anchor and `id`; without a shown anchor, a toggle. */
export function rangeTo(selection: Selection, id: number, shown: readonly number[] | ShownIds): Selection {
  const list = idsOf(shown);
  const anchor = selection.anchor;
  const from = anchor === null ? -1 : list.positionOf(anchor.id);
  const to = list.positionOf(id);
  if (anchor === null || from < 0 || to < 0) return toggle(selection, id);
  const ids = new Set(anchor.ids);
  for (let i = Math.min(from, to); i <= Math.max(from, to); i += 1) {
    const photo = list.id(i);
    if (anchor.added) ids.add(photo);
    else ids.delete(photo);
  }
  return { ids, anchor };
}

/** Drops the photos that are no longer shown; the same value when none was. */
export function keepShown(selection: Selection, shown: ReadonlySet<number>): Selection {
  let hidden = false;
  for (const id of selection.ids) {
    if (!shown.has(id)) {
      hidden = true;
      break;
    }
  }
  if (!hidden) return selection;
  return { ids: new Set([...selection.ids].filter((id) => shown.has(id))), anchor: selection.anchor };
}

/** The selected photos in shown order. */
export function selectedInOrder<P extends { id: number }>(
  selection: Selection,
  shown: readonly P[] | (ShownIds & { readonly length: number; photo(position: number): P }),
): P[] {
  if (Array.isArray(shown)) return (shown as readonly P[]).filter((photo) => selection.ids.has(photo.id));
  const list = shown as ShownIds & { readonly length: number; photo(position: number): P };
  const selected: P[] = [];
  if (selection.ids.size === 0) return selected;
  for (let position = 0; position < list.length; position += 1) {
    if (selection.ids.has(list.id(position))) selected.push(list.photo(position));
  }
  return selected;
}
