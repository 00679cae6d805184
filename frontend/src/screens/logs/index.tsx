// The log viewer: the program's log lines, read again every few seconds while
// refreshing is on, narrowed by a search.
import { ArrowLeft, FolderOpen, Pause, Play, Search } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { readLogs, revealLogs } from "@/bridge/commands";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { useCatalogue } from "@/i18n";
import { useLocation } from "@/shell/location";
import { SidebarToggle, useSidebar } from "@/shell/sidebar";
import { logView, startLogPolling } from "./log-lines";

export function LogsScreen(): React.JSX.Element {
  const t = useCatalogue();
  const { setLocation } = useLocation();
  const sidebar = useSidebar();
  const [lines, setLines] = useState<string[]>([]);
  const [search, setSearch] = useState("");
  const [refreshing, setRefreshing] = useState(true);
  const shown = useRef<readonly string[]>(lines);

  useEffect(() => {
    if (!refreshing) return;
    return startLogPolling({
      read: () => readLogs(),
      shown: () => shown.current,
      show: (next) => {
        shown.current = next;
        setLines(next);
      },
      fail: (error) => console.error("Unable to read logs", error),
    });
  }, [refreshing]);

  const openFolder = () => {
    revealLogs().catch((error: unknown) => console.error("Unable to open the log folder", error));
  };

  const view = logView(lines, search);
  const refreshLabel = refreshing ? t.logs.pauseRefreshing : t.logs.resumeRefreshing;
  return (
    <section data-screen="logs" className="flex min-h-0 flex-1 flex-col gap-3">
      <div className="flex flex-wrap items-center gap-2">
        {(!sidebar.open || sidebar.narrow) && <SidebarToggle label="Toggle side bar" />}
        <Button variant="ghost" onClick={() => setLocation({ page: "settings" })}>
          <ArrowLeft />
          {t.common.back}
        </Button>
        <Tooltip>
          <TooltipTrigger asChild>
            <Button
              variant="outline"
              size="icon"
              aria-label={refreshLabel}
              onClick={() => setRefreshing((on) => !on)}
            >
              {refreshing ? <Pause /> : <Play />}
            </Button>
          </TooltipTrigger>
          <TooltipContent>{refreshLabel}</TooltipContent>
        </Tooltip>
        <div className="relative w-full max-w-md flex-1">
          <Search className="pointer-events-none absolute top-1/2 left-2.5 size-4 -translate-y-1/2 text-muted-foreground" />
          <Input
            type="search"
            className="pl-8"
            placeholder={t.logs.searchPlaceholder}
            aria-label={t.logs.searchPlaceholder}
            value={search}
            onChange={(event) => setSearch(event.target.value)}
          />
        </div>
        <Button variant="outline" className="ml-auto" onClick={openFolder}>
          <FolderOpen />
          {t.logs.openFolder}
        </Button>
      </div>
      <div data-testid="log-lines" className="min-h-0 flex-1 overflow-auto rounded-md border p-3 [scrollbar-width:thin]">
        {view.kind === "no-match" ? (
          <p className="text-sm text-muted-foreground">{t.logs.noMatch}</p>
        ) : (
          <pre className="font-mono text-xs break-words whitespace-pre-wrap">{view.text}</pre>
        )}
      </div>
    </section>
  );
}
