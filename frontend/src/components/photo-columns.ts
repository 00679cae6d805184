// An album's photos held as columns: a million photos as records cost some
// 280 bytes each (an object, four strings, a location array), as columns
// some 40. Numbers sit in typed arrays, repeated values (authors,
// resolutions) in small tables, and the texts of a column, which mostly share
// a long beginning with the photo before (paths, names, times), front-coded
// in one string. A photo's record is made again only when something asks for
// it (a rendered tile, the viewer), and kept for a while so that it keeps its
// identity from render to render.
import { isoTime } from "./iso-time";
import type { AlbumPhoto } from "@/bridge/forms";

// Entries per restart of the coding: reading one text walks at most this
// many entries.
const block = 16;
// Shared length that marks a missing text.
const absent = 255;

// Characters appended to a growing array of UTF-16 code units.
class CodeUnits {
  units = new Uint16Array(1024);
  length = 0;
  widest = 0;

  push(text: string, from: number, to: number): void {
    if (this.length + (to - from) > this.units.length) {
      const grown = new Uint16Array(Math.max(2 * this.units.length, this.length + (to - from)));
      grown.set(this.units.subarray(0, this.length));
      this.units = grown;
    }
    for (let i = from; i < to; i += 1) {
      const unit = text.charCodeAt(i);
      if (unit > this.widest) this.widest = unit;
      this.units[this.length++] = unit;
    }
  }
}

const narrowest = (values: Uint32Array, largest: number): Uint8Array | Uint16Array | Uint32Array =>
  largest <= 0xff ? Uint8Array.from(values) : largest <= 0xffff ? Uint16Array.from(values) : values;

/** The texts of one column of photos. Neighbours mostly differ in a few
 * characters in the middle ("IMG_2041.jpg", "IMG_2042.jpg"; two capture
 * times a minute apart), so each entry keeps how much of the text before it
 * it shares at the start and at the end, and the characters between. */
export class TextColumn {
  private constructor(
    // Characters shared with the entry before at its start (`absent`: null)
    // and at its end; 0 and 0 at each block's start.
    private readonly head: Uint8Array,
    private readonly tail: Uint8Array,
    // How many characters of its own each entry has, and all of them.
    private readonly own: Uint8Array | Uint16Array | Uint32Array,
    private readonly units: Uint8Array | Uint16Array,
    // Where each block's characters start in `units`.
    private readonly starts: Uint32Array,
  ) {}

  static of(count: number, value: (index: number) => string | null): TextColumn {
    const builder = new TextColumnBuilder(count);
    for (let i = 0; i < count; i += 1) builder.add(value(i));
    return builder.finish();
  }

  /** For the builder. */
  static from(
    head: Uint8Array,
    tail: Uint8Array,
    own: Uint8Array | Uint16Array | Uint32Array,
    units: Uint8Array | Uint16Array,
    starts: Uint32Array,
  ): TextColumn {
    return new TextColumn(head, tail, own, units, starts);
  }

  get(index: number): string | null {
    if (this.head[index] === absent) return null;
    // The block's entries are rebuilt in one scratch buffer rather than as
    // strings: a tile that scrolls in reads four texts, and strings for every
    // entry before its own made most of what a fling allocated.
    const first = index - (index % block);
    let offset = this.starts[first / block] as number;
    let length = 0;
    for (let i = first; i <= index; i += 1) {
      const front = this.head[i] as number;
      if (front === absent) {
        length = 0;
        continue;
      }
      const middle = this.own[i] as number;
      const back = this.tail[i] as number;
      const chars = scratch.reserve(front + middle + back);
      // The shared end moves to its new place first (copyWithin copies as
      // if through a buffer), then the entry's own characters go before it.
      if (back > 0) chars.copyWithin(front + middle, length - back, length);
      const units = this.units;
      for (let k = 0; k < middle; k += 1) chars[front + k] = units[offset + k] as number;
      length = front + middle + back;
      offset += middle;
    }
    return scratch.text(length);
  }
}

/** The characters of the text being rebuilt, and the string of them. */
class Scratch {
  chars = new Uint16Array(256);
  // Views of the first n characters, made once per length and buffer.
  private views: Uint16Array[] = [];

  /** The buffer, grown to at least `length` characters, keeping its content. */
  reserve(length: number): Uint16Array {
    if (length > this.chars.length) {
      const grown = new Uint16Array(Math.max(2 * this.chars.length, length));
      grown.set(this.chars);
      this.chars = grown;
      this.views = [];
    }
    return this.chars;
  }

  text(length: number): string {
    if (length > viewedLength) return decode(this.chars, 0, length);
    const view = (this.views[length] ??= this.chars.subarray(0, length));
    return String.fromCharCode.apply(null, view as unknown as number[]);
  }
}

// Texts up to this long are made through a kept view of the buffer; longer
// ones (rare) in pieces.
const viewedLength = 1024;
const scratch = new Scratch();

/** Takes a column's texts one after the other. */
class TextColumnBuilder {
  private readonly head: Uint8Array;
  private readonly tail: Uint8Array;
  private readonly own: Uint32Array;
  private readonly starts: Uint32Array;
  private readonly units = new CodeUnits();
  private longest = 0;
  private previous = "";
  private next = 0;

  constructor(count: number) {
    this.head = new Uint8Array(count);
    this.tail = new Uint8Array(count);
    this.own = new Uint32Array(count);
    this.starts = new Uint32Array(Math.ceil(count / block));
  }

  add(text: string | null): void {
    const i = this.next++;
    let previous = this.previous;
    if (i % block === 0) {
      this.starts[i / block] = this.units.length;
      previous = "";
    }
    if (text === null) {
      this.head[i] = absent;
      this.previous = "";
      return;
    }
    const most = Math.min(previous.length, text.length);
    let front = 0;
    const frontLimit = Math.min(most, absent - 1);
    while (front < frontLimit && previous.charCodeAt(front) === text.charCodeAt(front)) front += 1;
    let back = 0;
    const backLimit = Math.min(most - front, 0xff);
    while (back < backLimit && previous.charCodeAt(previous.length - 1 - back) === text.charCodeAt(text.length - 1 - back)) back += 1;
    this.head[i] = front;
    this.tail[i] = back;
    const middle = text.length - front - back;
    this.own[i] = middle;
    if (middle > this.longest) this.longest = middle;
    this.units.push(text, front, front + middle);
    this.previous = text;
  }

  finish(): TextColumn {
    const used = this.units.units.subarray(0, this.units.length);
    return TextColumn.from(
      this.head,
      this.tail,
      narrowest(this.own, this.longest),
      this.units.widest <= 0xff ? Uint8Array.from(used) : used.slice(),
      this.starts,
    );
  }
}

function decode(units: Uint8Array | Uint16Array, from: number, to: number): string {
  let text = "";
  // In pieces, so that a long text does not overflow the call's arguments.
  for (let at = from; at < to; at += 4096) {
    text += String.fromCharCode.apply(null, units.subarray(at, Math.min(to, at + 4096)) as unknown as number[]);
  }
  return text;
}

// Whole numbers that fit 32 bits in an Int32Array, others in a Float64Array.
// Whole numbers that fit 32 bits in an Int32Array, others as they are.
function narrowNumbers(values: Float64Array): Int32Array | Float64Array {
  for (const n of values) if ((n | 0) !== n || Object.is(n, -0)) return values;
  return Int32Array.from(values);
}

interface Author {
  id: number;
  nickname: string | null;
}

// Records made again stay for this many photos before the store forgets them.
const keptRecords = 4096;

// What the columns hold once the answer has been read into them.
interface Columns {
  ids: Int32Array | Float64Array;
  sizes: Int32Array | Float64Array;
  authorOf: Uint8Array | Uint16Array | Uint32Array;
  resolutionOf: Uint8Array | Uint16Array | Uint32Array;
  paths: TextColumn;
  thumbnails: TextColumn;
  fileNames: TextColumn;
  captureTimes: TextColumn;
  // Latitude and longitude of each photo (NaN: none); only when one has any.
  locations: Float64Array | null;
}

// Reading an answer into columns, a slice at a time.
class Conversion {
  private readonly count: number;
  private readonly ids: Float64Array;
  private readonly sizes: Float64Array;
  private readonly authorIndexes: Uint32Array;
  private readonly resolutionIndexes: Uint32Array;
  private readonly authorKeys = new Map<number, Map<string | null, number>>();
  private readonly resolutionKeys = new Map<string, number>();
  private readonly paths: TextColumnBuilder;
  private readonly thumbnails: TextColumnBuilder;
  private readonly fileNames: TextColumnBuilder;
  private readonly captureTimes: TextColumnBuilder;
  private locations: Float64Array | null = null;
  private next = 0;

  constructor(
    private readonly photos: readonly AlbumPhoto[],
    // The store's tables, filled as new authors and resolutions come.
    private readonly authors: Author[],
    private readonly resolutions: AlbumPhoto["resolution"][],
  ) {
    const count = photos.length;
    this.count = count;
    this.ids = new Float64Array(count);
    this.sizes = new Float64Array(count);
    this.authorIndexes = new Uint32Array(count);
    this.resolutionIndexes = new Uint32Array(count);
    this.paths = new TextColumnBuilder(count);
    this.thumbnails = new TextColumnBuilder(count);
    this.fileNames = new TextColumnBuilder(count);
    this.captureTimes = new TextColumnBuilder(count);
  }

  /** Reads photos for about `budgetMs`; the columns once all are read. */
  step(budgetMs: number): Columns | null {
    const until = performance.now() + budgetMs;
    const count = this.count;
    while (this.next < count) {
      const end = Math.min(count, this.next + 1024);
      for (let i = this.next; i < end; i += 1) this.read(i);
      this.next = end;
      if (end < count && performance.now() >= until) return null;
    }
    return {
      ids: narrowNumbers(this.ids),
      sizes: narrowNumbers(this.sizes),
      authorOf: narrowest(this.authorIndexes, this.authors.length - 1),
      resolutionOf: narrowest(this.resolutionIndexes, this.resolutions.length - 1),
      paths: this.paths.finish(),
      thumbnails: this.thumbnails.finish(),
      fileNames: this.fileNames.finish(),
      captureTimes: this.captureTimes.finish(),
      locations: this.locations,
    };
  }

  private read(i: number): void {
    const photo = this.photos[i] as AlbumPhoto;
    this.ids[i] = photo.id;
    this.sizes[i] = photo.size;
    let byNickname = this.authorKeys.get(photo.authorId);
    if (byNickname === undefined) {
      byNickname = new Map();
      this.authorKeys.set(photo.authorId, byNickname);
    }
    let author = byNickname.get(photo.authorNickname);
    if (author === undefined) {
      author = this.authors.length;
      this.authors.push({ id: photo.authorId, nickname: photo.authorNickname });
      byNickname.set(photo.authorNickname, author);
    }
    this.authorIndexes[i] = author;
    let resolution = this.resolutionKeys.get(photo.resolution);
    if (resolution === undefined) {
      resolution = this.resolutions.length;
      this.resolutions.push(photo.resolution);
      this.resolutionKeys.set(photo.resolution, resolution);
    }
    this.resolutionIndexes[i] = resolution;
    if (photo.location !== null) {
      this.locations ??= new Float64Array(2 * this.count).fill(NaN);
      // A coordinate that is not a number is null: NaN here, as no place.
      this.locations[2 * i] = photo.location[0] ?? NaN;
      this.locations[2 * i + 1] = photo.location[1] ?? NaN;
    }
    this.paths.add(photo.path);
    this.thumbnails.add(photo.thumbnail);
    this.fileNames.add(photo.fileName);
    this.captureTimes.add(photo.captureTime);
  }
}

/** The photos of an album. Made from the back end's answer, it first serves
 * from the answer itself and holds only the capture times as a column (what
 * the layout needs at once); `converter` then reads the rest into columns in
 * steps, between frames, and lets the answer go. */
export class PhotoColumns {
  readonly length: number;
  // Date.parse of the capture time; NaN without one.
  private readonly times: Float64Array;
  private answer: readonly AlbumPhoto[] | null;
  private columns: Columns | null = null;
  private readonly authors: Author[] = [];
  private readonly resolutions: AlbumPhoto["resolution"][] = [];
  private readonly records = new Map<number, AlbumPhoto>();
  // Where each author's first photo stands, in photo order.
  private readonly firstOfAuthor: number[] = [];

  constructor(photos: readonly AlbumPhoto[]) {
    const count = photos.length;
    this.length = count;
    this.answer = photos;
    this.times = new Float64Array(count);
    const seen = new Set<number>();
    let lastAuthor = NaN;
    for (let i = 0; i < count; i += 1) {
      const photo = photos[i] as AlbumPhoto;
      const captureTime = photo.captureTime;
      this.times[i] = captureTime === null ? NaN : isoTime(captureTime);
      // Neighbours mostly share their author: the set is asked only when the
      // author changes.
      if (photo.authorId !== lastAuthor) {
        lastAuthor = photo.authorId;
        if (!seen.has(lastAuthor)) {
          seen.add(lastAuthor);
          this.firstOfAuthor.push(i);
        }
      }
    }
  }

  /** Whether the answer has been read into columns. */
  get converted(): boolean {
    return this.columns !== null;
  }

  /** Reads the answer into columns a slice at a time: each call reads photos
   * for about `budgetMs` and answers whether any remain. */
  converter(): (budgetMs: number) => boolean {
    // Dropped once done: the caller may keep this function, and the work's
    // arrays (and the answer) must not stay with it.
    let work: Conversion | null = this.answer === null ? null : new Conversion(this.answer, this.authors, this.resolutions);
    return (budgetMs) => {
      if (work === null || this.answer === null) return false;
      const columns = work.step(budgetMs);
      if (columns === null) return true;
      this.columns = columns;
      this.answer = null;
      work = null;
      return false;
    };
  }

  /** Reads the whole answer into columns at once. */
  convert(): this {
    this.converter()(Infinity);
    return this;
  }

  id(index: number): number {
    const columns = this.columns;
    return columns === null ? (this.answer?.[index] as AlbumPhoto).id : (columns.ids[index] as number);
  }

  /** The capture time in ms since the epoch; NaN without one. */
  time(index: number): number {
    return this.times[index] as number;
  }

  authorId(index: number): number {
    const columns = this.columns;
    if (columns === null) return (this.answer?.[index] as AlbumPhoto).authorId;
    return (this.authors[columns.authorOf[index] as number] as Author).id;
  }

  /** The photo's record as the back end answered it. */
  photo(index: number): AlbumPhoto {
    let record = this.records.get(index);
    if (record !== undefined) return record;
    const columns = this.columns;
    if (columns === null) {
      record = this.answer?.[index] as AlbumPhoto;
    } else {
      const author = this.authors[columns.authorOf[index] as number] as Author;
      const latitude = columns.locations?.[2 * index] ?? NaN;
      const longitude = columns.locations?.[2 * index + 1] ?? NaN;
      record = {
        id: columns.ids[index] as number,
        path: columns.paths.get(index) as string,
        thumbnail: columns.thumbnails.get(index),
        resolution: this.resolutions[columns.resolutionOf[index] as number] as AlbumPhoto["resolution"],
        size: columns.sizes[index] as number,
        captureTime: columns.captureTimes.get(index),
        fileName: columns.fileNames.get(index) as string,
        location:
          Number.isNaN(latitude) && Number.isNaN(longitude)
            ? null
            : [Number.isNaN(latitude) ? null : latitude, Number.isNaN(longitude) ? null : longitude],
        authorId: author.id,
        authorNickname: author.nickname,
      };
    }
    // Kept, so that a photo drawn keeps its record (and its tile its
    // memoised render) when the answer is let go.
    if (this.records.size >= keptRecords) this.records.clear();
    this.records.set(index, record);
    return record;
  }

  /** The first photo of each author (by id), in photo order. */
  firstOfEachAuthor(): AlbumPhoto[] {
    return this.firstOfAuthor.map((index) => this.photo(index));
  }
}

/** Some of an album's photos in order: all of them, or those a filter kept. */
export class PhotoList {
  constructor(
    readonly columns: PhotoColumns,
    // Indexes into the columns; null: every photo in order.
    private readonly order: Int32Array | null = null,
  ) {}

  get length(): number {
    return this.order === null ? this.columns.length : this.order.length;
  }

  private index(position: number): number {
    return this.order === null ? position : (this.order[position] as number);
  }

  id(position: number): number {
    return this.columns.id(this.index(position));
  }

  time(position: number): number {
    return this.columns.time(this.index(position));
  }

  authorId(position: number): number {
    return this.columns.authorId(this.index(position));
  }

  photo(position: number): AlbumPhoto {
    return this.columns.photo(this.index(position));
  }

  slice(from: number, to: number): AlbumPhoto[] {
    const photos: AlbumPhoto[] = [];
    for (let position = from; position < Math.min(to, this.length); position += 1) photos.push(this.photo(position));
    return photos;
  }

  /** Where the photo of this id stands; -1 when it is not in the list. */
  positionOf(id: number): number {
    for (let position = 0; position < this.length; position += 1) if (this.id(position) === id) return position;
    return -1;
  }

  /** The photos whose positions pass `keep`, in order. */
  filter(keep: (position: number) => boolean): PhotoList {
    const kept = new Int32Array(this.length);
    let count = 0;
    for (let position = 0; position < this.length; position += 1) if (keep(position)) kept[count++] = this.index(position);
    return new PhotoList(this.columns, kept.slice(0, count));
  }
}
