import { useEffect, useRef } from "react";
import { listen } from "@/bridge";

// Follows a back-end event for as long as the calling component is shown,
// always calling the newest handler it was given, so callers need not
// memoise their handlers.
export function useBridgeEvent<T>(event: string, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => listen<T>(event, (payload) => latest.current(payload)), [event]);
}
