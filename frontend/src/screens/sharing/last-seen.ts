// The "last seen" line of the member list.
import type { Catalogue } from "@/i18n/catalogue";

export type LastSeenAgo = { kind: "just-now" } | { kind: "ago"; amount: number; unit: "minute" | "hour" | "day" };

const minute = 60;
const hour = 3600;
const day = 86_400;

/** How long ago, in whole units (fractions dropped): minutes below an hour,
 * hours below a day, days beyond. Under a minute, and a time ahead of our
 * clock (the service's clock may run ahead), is "just now". */
export function lastSeenAgo(elapsedSeconds: number): LastSeenAgo {
  if (elapsedSeconds < minute) return { kind: "just-now" };
  if (elapsedSeconds < hour) return { kind: "ago", amount: Math.floor(elapsedSeconds / minute), unit: "minute" };
  if (elapsedSeconds < day) return { kind: "ago", amount: Math.floor(elapsedSeconds / hour), unit: "hour" };
  return { kind: "ago", amount: Math.floor(elapsedSeconds / day), unit: "day" };
}

/** The line for a member last seen at `lastSeen` (the service's date-time
 * text), or null when there is no time to show. The relative time is always
 * numeric ("1 day ago", never "yesterday"). */
export function lastSeenText(lastSeen: string | null, nowMs: number, locale: string, t: Catalogue): string | null {
  if (lastSeen === null) return null;
  const seenMs = Date.parse(lastSeen);
  if (Number.isNaN(seenMs)) return null;
  const ago = lastSeenAgo((nowMs - seenMs) / 1000);
  if (ago.kind === "just-now") return t.albumMembers.seenJustNow;
  const relative = new Intl.RelativeTimeFormat(locale, { numeric: "always" });
  return t.albumMembers.seen(relative.format(-ago.amount, ago.unit));
}
