import { useEffect, useRef } from "react";
import { listen } from "@/bridge";
import type { PageEvents } from "@/bridge/commands";

// Follows a back-end event for as long as the calling component is shown,
// always calling the newest handler it was given, so callers need not
// memoise their handlers.
export function useBridgeEvent<E extends keyof PageEvents>(event: E, handler: (payload: PageEvents[E]) => void): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => listen(event, (payload) => latest.current(payload)), [event]);
}
