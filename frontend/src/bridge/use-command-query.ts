// One command's answer as component state: the call runs when the component
// is shown, again whenever its key changes or it is asked to reload, and on
// the page events that concern it. Only the answer of the newest call counts:
// one that arrives after a newer call started, after the key changed, after
// the query was turned off or after the component went away is dropped.
import { useCallback, useEffect, useRef, useState, type DependencyList } from "react";
import type { PageEvents } from "./commands";
import { listen } from "./index";

/** The events that make the query run again: `true`, or a test of the payload. */
export type ReloadEvents = { [E in keyof PageEvents]?: true | ((payload: PageEvents[E]) => boolean) };

export interface CommandQueryOptions {
  /** While false nothing runs, no event is followed and the answer is dropped. */
  enabled?: boolean;
  reloadOn?: ReloadEvents;
}

export interface CommandQuery<T> {
  /** The newest answer for the current key; kept while a reload runs. */
  data: T | undefined;
  /** The failure of the newest call, until a call succeeds. */
  error: unknown;
  /** No call for the current key has been answered yet. */
  loading: boolean;
  /** Runs the call again (a reload that is still running is dropped). */
  reload: () => void;
}

interface Answered<T> {
  data: T | undefined;
  error: unknown;
  answered: boolean;
}

const unanswered: Answered<never> = { data: undefined, error: undefined, answered: false };

function sameKey(a: DependencyList, b: DependencyList): boolean {
  return a.length === b.length && a.every((value, index) => Object.is(value, b[index]));
}

/** `run` is read when a call starts, so it need not be memoised; `key` holds
 * every value the call depends on (as a React dependency list). */
export function useCommandQuery<T>(
  run: () => Promise<T>,
  key: DependencyList,
  options: CommandQueryOptions = {},
): CommandQuery<T> {
  const { enabled = true, reloadOn } = options;
  const [answered, setAnswered] = useState<Answered<T>>(unanswered);
  const [reloads, setReloads] = useState(0);
  const reload = useCallback(() => setReloads((count) => count + 1), []);

  // A new key or turning off drops the answer before anything is drawn with
  // it (state adjusted while rendering, so no frame shows the old answer).
  const [shown, setShown] = useState({ key, enabled });
  if (!sameKey(shown.key, key) || shown.enabled !== enabled) {
    setShown({ key, enabled });
    if (!sameKey(shown.key, key) || !enabled) setAnswered(unanswered);
  }

  const latestRun = useRef(run);
  const latestReloadOn = useRef(reloadOn);
  useEffect(() => {
    latestRun.current = run;
    latestReloadOn.current = reloadOn;
  });

  useEffect(() => {
    if (!enabled) return;
    let current = true;
    latestRun.current().then(
      (data) => current && setAnswered({ data, error: undefined, answered: true }),
      (error: unknown) => current && setAnswered((before) => ({ data: before.data, error, answered: true })),
    );
    return () => {
      current = false;
    };
    // The key's values are the dependencies: `run` is read through its ref.
  }, [enabled, reloads, ...key]);

  const events = Object.keys(reloadOn ?? {})
    .sort()
    .join(" ");
  useEffect(() => {
    if (!enabled || events === "") return;
    const stops = (events.split(" ") as (keyof PageEvents)[]).map((event) =>
      listen(event, (payload) => {
        const test = latestReloadOn.current?.[event] as true | ((payload: unknown) => boolean) | undefined;
        if (test === true || (typeof test === "function" && test(payload))) reload();
      }),
    );
    return () => stops.forEach((stop) => stop());
  }, [enabled, events, reload]);

  return { data: answered.data, error: answered.error, loading: !answered.answered, reload };
}
