// The object the program injects before the page's scripts run (in the
// browser tests a scripted stub of the same shape, in unit tests a double
// installed as window.__VANTRO__), and the raw call under the typed functions
// of ./commands. Nothing outside src/bridge/ imports this module: the page
// calls the program through ./commands (the lint step holds that).
import type { InjectedBridge } from "./types";

export function injected(): InjectedBridge {
  const bridge = window.__VANTRO__;
  if (bridge === undefined) throw new Error("The program's bridge is missing");
  return bridge;
}

// The command's JSON answer (bytes as an ArrayBuffer for raw answers such as
// read_thumbnail); rejected with the back end's error text. The typed
// functions of ./commands, generated from the program's command table, call
// this with their command's name.
export function invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return injected().invoke(cmd, args) as Promise<T>;
}
