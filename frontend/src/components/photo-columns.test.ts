import { describe, expect, it } from "vitest";
import { applyFilter, filterPhotos, type PhotoFilter } from "@/screens/album-detail/filters";
import { layoutGrid } from "@/screens/album-detail/layout";
import { rangeTo, selectedInOrder, toggle, emptySelection } from "@/screens/album-detail/selection";
import type { AlbumPhoto } from "@/bridge/forms";
import { PhotoColumns, PhotoList, TextColumn } from "./photo-columns";

const photo = (id: number, overrides: Partial<AlbumPhoto> = {}): AlbumPhoto => ({
  id,
  path: `/home/ann/Pictures/Summer/IMG_${1000 + id}.jpg`,
  thumbnail: `/home/ann/.local/share/vantro/thumbnails/${id}.jpg`,
  resolution: "original",
  size: 2_000_000 + id,
  captureTime: `2024-07-${String(1 + (id % 28)).padStart(2, "0")}T10:${String(id % 60).padStart(2, "0")}:00+02:00`,
  fileName: `IMG_${1000 + id}.jpg`,
  location: null,
  authorId: 1 + (id % 3),
  authorNickname: id % 3 === 2 ? null : `Author ${id % 3}`,
  ...overrides,
});

describe("text column", () => {
  it.each<[string, (string | null)[]]>([
    ["shared beginnings across blocks", Array.from({ length: 40 }, (_, i) => `/albums/generated/${i}.png`)],
    ["nulls among texts, first and last", [null, "/a/b", null, "/a/c", "/a/cd", "", null]],
    ["texts longer than the shared-length field", ["x".repeat(300) + "1", "x".repeat(300) + "2", "y"]],
    ["a rest longer than 65,535 characters", ["é".repeat(70_000), "é".repeat(70_000) + "ü"]],
    ["one text repeated", Array.from({ length: 20 }, () => "same")],
    ["ends shared that overlap the beginnings", ["ab", "aab", "aaab", "b", "bb", "bab", "", "a", "aa"]],
    ["non-Latin texts", ["Été/☀️/1.jpg", "Été/☀️/2.jpg", "Зима/1.jpg"]],
  ])("reads back %s", (_name, texts) => {
    const column = TextColumn.of(texts.length, (i) => texts[i] as string | null);
    expect(texts.map((_, i) => column.get(i))).toEqual(texts);
  });

  it("reads back in any order, columns interleaved, after a long text", () => {
    // The columns rebuild texts in one shared buffer: a read must not see
    // what the read before it (of another entry, another column, a longer
    // text) left there.
    const paths = Array.from({ length: 50 }, (_, i) => `/home/ann/Pictures/${i % 7 === 0 ? "x".repeat(2000) : "Summer"}/IMG_${i}.jpg`);
    const names = Array.from({ length: 50 }, (_, i) => (i % 5 === 0 ? null : `IMG_${i}.jpg`));
    const pathColumn = TextColumn.of(paths.length, (i) => paths[i] as string);
    const nameColumn = TextColumn.of(names.length, (i) => names[i] as string | null);
    const order = Array.from({ length: 50 }, (_, i) => (1 + i * 37) % 50);
    expect(order.map((i) => [pathColumn.get(i), nameColumn.get(i)])).toEqual(order.map((i) => [paths[i], names[i]]));
  });
});

describe("photo columns", () => {
  it("makes every record again as the back end answered it", () => {
    const photos = [
      ...Array.from({ length: 50 }, (_, i) => photo(i + 1)),
      photo(51, { thumbnail: null, captureTime: null, resolution: "thumbnail", location: [52.37, 4.89] }),
      photo(2 ** 40, { size: 5_000_000_000, location: [-33.9, 151.2], authorId: 2 ** 33 }),
      photo(53, { size: 1.5, resolution: "screen", authorNickname: "Ann" }),
    ];
    const columns = new PhotoColumns(photos);
    expect(columns.length).toBe(photos.length);
    // Served from the answer until converted; the records it handed out keep
    // their identity.
    const early = columns.photo(3);
    expect(early).toBe(photos[3]);
    expect(columns.convert().converted).toBe(true);
    expect(columns.photo(3)).toBe(early);
    expect(photos.map((_, i) => columns.photo(i))).toEqual(photos);
    expect(photos.map((_, i) => [columns.id(i), columns.authorId(i)])).toEqual(photos.map((p) => [p.id, p.authorId]));
  });

  it("holds more authors than a byte can number", () => {
    const photos = Array.from({ length: 600 }, (_, i) => photo(i, { authorId: i, authorNickname: `N${i}` }));
    const columns = new PhotoColumns(photos).convert();
    expect(photos.map((_, i) => columns.photo(i))).toEqual(photos);
    expect(columns.firstOfEachAuthor().map((p) => p.id)).toEqual(photos.map((p) => p.id));
  });

  it("gives the first photo of each author id, also when an author's nickname changes", () => {
    const photos = [
      photo(1, { authorId: 7, authorNickname: "Old" }),
      photo(2, { authorId: 8, authorNickname: null }),
      photo(3, { authorId: 7, authorNickname: "New" }),
      photo(4, { authorId: 9, authorNickname: "Zed" }),
    ];
    expect(new PhotoColumns(photos).firstOfEachAuthor().map((p) => p.id)).toEqual([1, 2, 4]);
    expect(new PhotoColumns(photos).convert().firstOfEachAuthor().map((p) => p.id)).toEqual([1, 2, 4]);
  });

  it("reads the answer in slices, each within its budget, and then lets it go", () => {
    const photos = Array.from({ length: 3000 }, (_, i) => photo(i + 1));
    const columns = new PhotoColumns(photos);
    const step = columns.converter();
    // A spent budget still reads one slice of 1,024 photos.
    expect([step(0), step(0), columns.converted, step(0), columns.converted]).toEqual([true, true, false, false, true]);
    expect(photos.map((_, i) => columns.photo(i))).toEqual(photos);
    expect(step(0)).toBe(false);
  });
});

describe("a list of columns serves the album view as the records did", () => {
  const photos = Array.from({ length: 90 }, (_, i) => photo(i + 1));
  photos.push(photo(91, { captureTime: null }), photo(92, { captureTime: null }));
  const list = new PhotoList(new PhotoColumns(photos).convert());

  it.each<[string, PhotoFilter]>([
    ["no filter", { authors: [], range: null }],
    ["one author", { authors: [2], range: null }],
    ["a range given backwards", { authors: [], range: { from: new Date(2024, 6, 9), to: new Date(2024, 6, 3) } }],
    ["a one-day range and two authors", { authors: [1, 3], range: { from: new Date(2024, 6, 5) } }],
  ])("filters as the records' rule does: %s", (_name, filter) => {
    const shown = filterPhotos(list, filter);
    expect(shown.slice(0, shown.length)).toEqual(applyFilter(photos, filter));
  });

  it("lays out the same rows", () => {
    const fromRecords = layoutGrid(photos, 700, "medium");
    const fromColumns = layoutGrid(list, 700, "medium");
    expect(fromColumns.count).toBe(fromRecords.count);
    expect([...fromColumns.starts]).toEqual([...fromRecords.starts]);
    expect(fromColumns.rows.map((row) => [row.key, row.height, row.days])).toEqual(
      fromRecords.rows.map((row) => [row.key, row.height, row.days]),
    );
  });

  it("selects ranges and lists the selection in shown order", () => {
    const shown = filterPhotos(list, { authors: [1], range: null });
    const ids = shown.slice(0, shown.length).map((p) => p.id);
    const selection = rangeTo(toggle(emptySelection, ids[5] as number), ids[2] as number, shown);
    expect(selection).toEqual(rangeTo(toggle(emptySelection, ids[5] as number), ids[2] as number, ids));
    expect(selectedInOrder(selection, shown).map((p) => p.id)).toEqual(ids.slice(2, 6));
    expect(shown.positionOf(ids[4] as number)).toBe(4);
    expect(shown.positionOf(2)).toBe(-1);
  });
});
