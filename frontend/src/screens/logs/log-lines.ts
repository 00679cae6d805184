// The log viewer's logic: which lines show for a search, and the reading of
// the log while refreshing is on.

/** How often the log is read again while refreshing is on. */
export const logRefreshPeriodMs = 5000;

export type LogView =
  | { kind: "text"; text: string }
  // There are lines, but none contains the search.
  | { kind: "no-match" };

/** The lines that contain the search, compared in lower case, in their order,
 * joined by line breaks; every line when the search is empty. An empty log
 * shows an empty text, never the no-match notice. */
export function logView(lines: readonly string[], search: string): LogView {
  if (search === "") return { kind: "text", text: lines.join("\n") };
  const needle = search.toLowerCase();
  const matching = lines.filter((line) => line.toLowerCase().includes(needle));
  if (matching.length === 0 && lines.length > 0) return { kind: "no-match" };
  return { kind: "text", text: matching.join("\n") };
}

export interface LogPolling {
  read: () => Promise<string[]>;
  // The lines on screen now.
  shown: () => readonly string[];
  show: (lines: string[]) => void;
  fail: (error: unknown) => void;
}

/** Reads the log at once and then every period until stopped. An answer with
 * as many lines as are shown is taken for the same log and ignored, so the
 * view (and whatever the user selected in it) is left alone; a failure keeps
 * the lines. Lines that arrive after the stop are dropped. */
export function startLogPolling(polling: LogPolling, periodMs = logRefreshPeriodMs): () => void {
  let stopped = false;
  const read = () => {
    polling.read().then(
      (lines) => {
        if (stopped || lines.length === polling.shown().length) return;
        polling.show(lines);
      },
      polling.fail,
    );
  };
  read();
  const timer = setInterval(read, periodMs);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}
