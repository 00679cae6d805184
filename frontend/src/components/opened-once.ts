import { useState } from "react";

// Whether a dialog has been open at some point: a screen mounts its dialogs
// closed, and a closed dialog that was never opened need not be drawn at all.
// Once opened it stays mounted, so that closing it can still animate.
export function useOpenedOnce(open: boolean): boolean {
  const [opened, setOpened] = useState(open);
  if (open && !opened) setOpened(true);
  return opened || open;
}
