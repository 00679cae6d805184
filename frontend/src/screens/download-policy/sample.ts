// The invented photo the policy preview runs on, and the small text rules of
// the editor: the sample's one-line summary, its date-time text, and where
// an inserted variable name goes.

import type { PolicySample } from "@/bridge/forms";

// The form `preview_download_policy` reads as its `sample` argument.

// A first name reads as a person in every interface language.
export const sampleAuthorName = "Camille";

export function initialSample(albumName: string): PolicySample {
  return {
    albumName,
    authorName: sampleAuthorName,
    originalFileName: "IMG_2041",
    extension: "jpg",
    date: "2024-07-14T18:05:09",
  };
}

export function sampleSummary(sample: PolicySample): string {
  return [
    `${sample.originalFileName}.${sample.extension}`,
    sample.albumName,
    sample.authorName,
    sample.date.replace("T", " "),
  ].join(" · ");
}

// The script variables offered for insertion, by catalogue group.
export const parameterGroups = [
  { group: "folder", names: ["root_folder"] },
  { group: "album", names: ["album.name"] },
  { group: "author", names: ["author.name"] },
  { group: "photo", names: ["photo.original_file_name", "photo.extension"] },
  {
    group: "date",
    names: ["photo.date.year", "photo.date.month", "photo.date.day", "photo.date.hour", "photo.date.minute", "photo.date.second"],
  },
] as const;

// The months the sample's calendar offers.
export const firstSampleMonth = new Date(2015, 0, 1);
export const lastSampleMonth = new Date(2030, 11, 1);

export function splitDateTime(value: string): { date: string; time: string } {
  const at = value.indexOf("T");
  return at < 0 ? { date: value, time: "" } : { date: value.slice(0, at), time: value.slice(at + 1) };
}

// A time typed in the field; null when the value must stay as it is (an
// emptied field). Fields that hide the seconds answer "HH:MM".
export function withTime(value: string, time: string): string | null {
  if (time === "") return null;
  const seconds = time.length === 5 ? `${time}:00` : time;
  return `${splitDateTime(value).date}T${seconds}`;
}

const two = (n: number) => String(n).padStart(2, "0");

// A day picked in the calendar (a local date), keeping the time.
export function withDay(value: string, day: Date): string {
  const date = `${String(day.getFullYear()).padStart(4, "0")}-${two(day.getMonth() + 1)}-${two(day.getDate())}`;
  return `${date}T${splitDateTime(value).time}`;
}

// The local day of a date part "YYYY-MM-DD", or undefined when unreadable.
export function dayOf(value: string): Date | undefined {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(splitDateTime(value).date);
  if (match === null) return undefined;
  return new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]));
}

// The text with `name` put in place of the selection [start, end) (or at
// the caret when they are equal), and the caret just after the name.
export function insertName(text: string, start: number, end: number, name: string): { text: string; caret: number } {
  const [from, to] = start <= end ? [start, end] : [end, start];
  return { text: text.slice(0, from) + name + text.slice(to), caret: from + name.length };
}
