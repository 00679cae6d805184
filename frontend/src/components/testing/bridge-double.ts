// A scripted stand-in for the object the program injects as window.__VANTRO__,
// for component tests: each command answers from its script (a value, an
// error text, or a promise the test settles), every call is logged, and the
// test pushes events. A command without script never answers, like a back
// end that is still working.
import type { BridgeEvent, InjectedBridge } from "@/bridge/types";

type Answer = (args: Record<string, unknown>) => unknown;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export interface Deferred {
  resolve(value?: unknown): void;
  reject(error: unknown): void;
}

export interface BridgeDouble {
  calls: Call[];
  /** Arguments of every call of one command, oldest first. */
  callsOf(cmd: string): Record<string, unknown>[];
  /** Every call of the command answers this value. */
  reply(cmd: string, value: unknown): void;
  /** Every call of the command fails with this text. */
  fail(cmd: string, error: string): void;
  /** Answers computed per call; a thrown value becomes the failure. */
  answer(cmd: string, answer: Answer): void;
  /** The next call of the command waits for the test to settle it. */
  defer(cmd: string): Deferred;
  emit(event: string, payload: unknown): void;
  listeners(event: string): number;
}

export function installBridgeDouble(): BridgeDouble {
  const scripts = new Map<string, Answer>();
  const deferred = new Map<string, Deferred[]>();
  const handlers = new Map<string, Set<(event: BridgeEvent<unknown>) => void>>();
  const calls: Call[] = [];
  let eventId = 0;

  const injected: InjectedBridge = {
    invoke(cmd, args = {}) {
      calls.push({ cmd, args });
      const waiting = deferred.get(cmd)?.shift();
      if (waiting !== undefined) {
        return new Promise((resolve, reject) => {
          waiting.resolve = resolve;
          waiting.reject = reject;
        });
      }
      const script = scripts.get(cmd);
      if (script === undefined) return new Promise(() => {});
      try {
        return Promise.resolve(script(args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen(event, handler) {
      let set = handlers.get(event);
      if (set === undefined) {
        set = new Set();
        handlers.set(event, set);
      }
      set.add(handler);
      return () => set.delete(handler);
    },
    channel() {
      throw new Error("channels are not part of this double");
    },
    fileUrl: (path) => `vantro-asset://localhost/${encodeURIComponent(path)}`,
    deepLinks: () => Promise.resolve(null),
    open: () => Promise.resolve(null),
    startDrag: () => Promise.resolve(null),
    dirname: (path) => Promise.resolve(path.replace(/[\\/][^\\/]*$/, "")),
    onDragDrop: () => () => {},
  };
  window.__VANTRO__ = injected;

  return {
    calls,
    callsOf: (cmd) => calls.filter((call) => call.cmd === cmd).map((call) => call.args),
    reply: (cmd, value) => scripts.set(cmd, () => value),
    fail: (cmd, error) =>
      scripts.set(cmd, () => {
        throw error;
      }),
    answer: (cmd, answer) => scripts.set(cmd, answer),
    defer(cmd) {
      const entry: Deferred = {
        resolve: () => {
          throw new Error(`${cmd} was not called yet`);
        },
        reject: () => {
          throw new Error(`${cmd} was not called yet`);
        },
      };
      const queue = deferred.get(cmd) ?? [];
      queue.push(entry);
      deferred.set(cmd, queue);
      return {
        resolve: (value) => entry.resolve(value),
        reject: (error) => entry.reject(error),
      };
    },
    emit(event, payload) {
      eventId += 1;
      for (const handler of [...(handlers.get(event) ?? [])]) handler({ event, id: eventId, payload });
    },
    listeners: (event) => handlers.get(event)?.size ?? 0,
  };
}
