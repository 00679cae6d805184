// Which photos the album view shows: chosen authors and a date range, both
// optional; and the author list the filter offers.
import { captureDay } from "./layout";

export interface DateRange {
  from: Date;
  to?: Date;
}

export interface PhotoFilter {
  authors: readonly number[];
  range: DateRange | null;
}

export const noFilter: PhotoFilter = { authors: [], range: null };

export interface FilteredPhoto {
  authorId: number;
  captureTime: string | null;
}

function localDay(date: Date): number {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

export function isFiltering(filter: PhotoFilter): boolean {
  return filter.authors.length > 0 || filter.range !== null;
}

/** By local calendar day, both ends included and in either order; a range
 * with one end is that day; an undated photo fails every range. */
export function passes(photo: FilteredPhoto, filter: PhotoFilter): boolean {
  if (filter.authors.length > 0 && !filter.authors.includes(photo.authorId)) return false;
  if (filter.range === null) return true;
  const day = captureDay(photo.captureTime);
  if (day === null) return false;
  const a = localDay(filter.range.from);
  const b = filter.range.to === undefined ? a : localDay(filter.range.to);
  return day >= Math.min(a, b) && day <= Math.max(a, b);
}

export function applyFilter<P extends FilteredPhoto>(photos: readonly P[], filter: PhotoFilter): P[] {
  if (!isFiltering(filter)) return [...photos];
  return photos.filter((photo) => passes(photo, filter));
}

/** Photos as a store of columns gives them (`PhotoList`): author and capture
 * time (ms, NaN without one) by position, and the list of those kept. */
export interface FilterablePhotos<L> {
  readonly length: number;
  authorId(position: number): number;
  time(position: number): number;
  filter(keep: (position: number) => boolean): L;
}

/** The same rule as `passes`, over a store of columns; the same list when
 * nothing is filtered. */
export function filterPhotos<L extends FilterablePhotos<L>>(photos: L, filter: PhotoFilter): L {
  if (!isFiltering(filter)) return photos;
  const authors = new Set(filter.authors);
  const range = filter.range;
  const a = range === null ? 0 : localDay(range.from);
  const b = range === null ? 0 : range.to === undefined ? a : localDay(range.to);
  const low = Math.min(a, b);
  const high = Math.max(a, b);
  return photos.filter((position) => {
    if (authors.size > 0 && !authors.has(photos.authorId(position))) return false;
    if (range === null) return true;
    const time = photos.time(position);
    if (Number.isNaN(time)) return false;
    const day = localDay(new Date(time));
    return day >= low && day <= high;
  });
}

export interface AuthorChoice {
  id: number;
  name: string;
  nickname: string | null;
}

/** The distinct authors of all the album's photos (the filter never narrows
 * them), by display name in the locale's order. */
export function authorChoices(
  photos: readonly { authorId: number; authorNickname: string | null }[],
  unknownAuthor: (id: number) => string,
  locale: string,
): AuthorChoice[] {
  const seen = new Map<number, AuthorChoice>();
  for (const photo of photos) {
    if (seen.has(photo.authorId)) continue;
    seen.set(photo.authorId, {
      id: photo.authorId,
      name: photo.authorNickname ?? unknownAuthor(photo.authorId),
      nickname: photo.authorNickname,
    });
  }
  const collator = new Intl.Collator(locale);
  return [...seen.values()].sort((a, b) => collator.compare(a.name, b.name));
}

/** The first month the two-month picker shows: the one before the range's
 * end (or today), so that the end lies in the second month. */
export function pickerMonth(range: DateRange | null, today: Date): Date {
  const end = range === null ? today : (range.to ?? range.from);
  return new Date(end.getFullYear(), end.getMonth() - 1, 1);
}
