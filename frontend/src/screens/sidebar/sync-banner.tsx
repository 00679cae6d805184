// The side bar's footer line that tells how far synchronisation has got.
import { CircleArrowDown, CircleArrowUp, Clock, RefreshCw, type LucideIcon } from "lucide-react";
import { useState } from "react";
import { getSyncCounts } from "@/bridge/commands";
import { useCommandQuery } from "@/bridge/use-command-query";
import { useBridgeEvent } from "@/components/use-bridge-event";
import { useCatalogue } from "@/i18n";
import { bannerView, type BannerIcon } from "./banner-rules";
import type { SyncCounts } from "@/bridge/forms";

const icons: Record<BannerIcon, LucideIcon> = {
  clock: Clock,
  both: RefreshCw,
  down: CircleArrowDown,
  up: CircleArrowUp,
};

// The counters: every event replaces them; the first answer of the command
// counts only when no event came before it, since an event is always newer.
export function useSyncCounts(): SyncCounts | null {
  const [fromEvent, setFromEvent] = useState<SyncCounts | null>(null);
  useBridgeEvent("sync_counts_changed", setFromEvent);
  // On a failure hidden until the first event.
  const first = useCommandQuery(getSyncCounts, []);
  return fromEvent ?? first.data ?? null;
}

export function SyncBanner(): React.JSX.Element | null {
  const t = useCatalogue();
  const view = bannerView(useSyncCounts(), t.syncBanner);
  if (view === null) return null;
  const Icon = icons[view.icon];
  return (
    <div data-testid="sync-banner" data-icon={view.icon} role="status" className="flex items-start gap-2 rounded-md px-2 py-2 text-sm">
      <Icon className="text-primary mt-0.5 size-4 shrink-0" aria-hidden />
      <div className="flex min-w-0 flex-col">
        <span className="font-medium break-words">{view.title}</span>
        <span className="text-muted-foreground text-xs break-words">{view.detail}</span>
      </div>
    </div>
  );
}
