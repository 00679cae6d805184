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
export function rangeTo(selection: Selection, id: number, shown: readonly number[]): Selection {
  const anchor = selection.anchor;
  const from = anchor === null ? -1 : shown.indexOf(anchor.id);
  const to = shown.indexOf(id);
  if (anchor === null || from < 0 || to < 0) return toggle(selection, id);
  const ids = new Set(anchor.ids);
  for (let i = Math.min(from, to); i <= Math.max(from, to); i += 1) {
    const photo = shown[i] as number;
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
export function selectedInOrder<P extends { id: number }>(selection: Selection, shown: readonly P[]): P[] {
  return shown.filter((photo) => selection.ids.has(photo.id));
}
