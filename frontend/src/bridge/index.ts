// The page's bridge: every call to the program goes through here. It wraps
// the object the program injects before the page's scripts run; in the
// browser tests a scripted stub of that same object is injected instead.
import type { InjectedBridge } from "./types";

export type * from "./types";

function injected(): InjectedBridge {
  const bridge = window.__VANTRO__;
  if (bridge === undefined) throw new Error("The program's bridge is missing");
  return bridge;
}

// The command's JSON answer (bytes as an ArrayBuffer for raw answers);
// rejected with the back end's error text.
export function invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return injected().invoke(cmd, args) as Promise<T>;
}

export function listen<T>(event: string, handler: (payload: T) => void): () => void {
  return injected().listen(event, (e) => handler(e.payload as T));
}

// The URL of the shell's asset scheme that shows a local file.
export function fileUrl(path: string): string {
  return injected().fileUrl(path);
}
