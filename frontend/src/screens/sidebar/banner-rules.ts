// How the sync engine's four counters read as one line of status: which
// icon, which title and which detail, or nothing at all.
import type { Catalogue } from "@/i18n/catalogue";

import type { SyncCounts } from "@/bridge/forms";


// clock: nothing moves, photos wait for another member; both: receiving and
// sending at once; down: only receiving; up: only sending or adding.
export type BannerIcon = "clock" | "both" | "down" | "up";

export interface BannerView {
  icon: BannerIcon;
  title: string;
  detail: string;
}

// Null while there is nothing to tell (no counters yet, or all at zero).
export function bannerView(counts: SyncCounts | null, texts: Catalogue["syncBanner"]): BannerView | null {
  if (counts === null) return null;
  const sending = counts.plannedForUpload + counts.pendingFiles;
  const active = sending + counts.plannedForDownload;
  if (active + counts.waitingForPeer === 0) return null;
  if (active === 0) {
    return { icon: "clock", title: texts.waiting(counts.waitingForPeer), detail: texts.waitingDetail };
  }
  const icon: BannerIcon = counts.plannedForDownload > 0 ? (sending > 0 ? "both" : "down") : "up";
  const parts: string[] = [];
  if (counts.plannedForDownload > 0) parts.push(texts.receiving(counts.plannedForDownload));
  if (counts.plannedForUpload > 0) parts.push(texts.sending(counts.plannedForUpload));
  if (counts.pendingFiles > 0) parts.push(texts.adding(counts.pendingFiles));
  return { icon, title: texts.syncing(active), detail: parts.join(", ") };
}
