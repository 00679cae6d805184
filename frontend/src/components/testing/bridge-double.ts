// A scripted stand-in for the object the program injects as window.__VANTRO__,
// for component tests: each command answers from its script (a value, an
// error text, or a promise the test settles), every call is logged, and the
// test pushes events. A command without script never answers, like a back
// end that is still working. Scripts and events are typed by the program's
// own tables (Commands, PageEvents of @/bridge/commands): an answer of
// another shape than the command's does not compile.
import type { Commands, PageEvents } from "@/bridge/commands";
import type { BridgeEvent, InjectedBridge } from "@/bridge/types";

type Command = keyof Commands;
type ArgsOf<C extends Command> = Commands[C]["args"];
type AnswerOf<C extends Command> = Commands[C]["answer"];
type Answer = (args: Record<string, unknown>) => unknown;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export interface Deferred<T = unknown> {
  // A null answer may be left out.
  resolve(...value: null extends T ? [T?] : [T]): void;
  reject(error: unknown): void;
}

export interface BridgeDouble {
  calls: Call[];
  /** Arguments of every call of one command, oldest first. */
  callsOf<C extends Command>(cmd: C): ArgsOf<C>[];
  /** Every call of the command answers this value. */
  reply<C extends Command>(cmd: C, value: AnswerOf<C>): void;
  /** Every call of the command fails with this text. */
  fail(cmd: Command, error: string): void;
  /** Answers computed per call; a thrown value becomes the failure. */
  answer<C extends Command>(cmd: C, answer: (args: ArgsOf<C>) => AnswerOf<C> | Promise<AnswerOf<C>>): void;
  /** The next call of the command waits for the test to settle it. */
  defer<C extends Command>(cmd: C): Deferred<AnswerOf<C>>;
  emit<E extends keyof PageEvents>(event: E, payload: PageEvents[E]): void;
  listeners(event: keyof PageEvents): number;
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
    callsOf: <C extends Command>(cmd: C) =>
      calls.filter((call) => call.cmd === cmd).map((call) => call.args as ArgsOf<C>),
    reply: (cmd, value) => scripts.set(cmd, () => value),
    fail: (cmd, error) =>
      scripts.set(cmd, () => {
        throw error;
      }),
    answer: (cmd, answer) => scripts.set(cmd, answer as Answer),
    defer<C extends Command>(cmd: C): Deferred<AnswerOf<C>> {
      const entry: { resolve(value?: unknown): void; reject(error: unknown): void } = {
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
        resolve: (...value) => entry.resolve(value[0] ?? null),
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
