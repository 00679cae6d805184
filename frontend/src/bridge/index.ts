// The page's bridge: every call to the program goes through here. It wraps
// the object the program injects before the page's scripts run; in the
// browser tests a scripted stub of that same object is injected instead, and
// in unit tests a double is installed as window.__VANTRO__.
import type { PageEvents } from "./commands";
import { injected } from "./invoke";
import type { Channel, DragEnd, DropNotification, OpenOptions, UnlistenFn } from "./types";

// Calls `handler` with each payload of the event until the returned function
// is called.
export function listen<E extends keyof PageEvents>(event: E, handler: (payload: PageEvents[E]) => void): UnlistenFn {
  return injected().listen(event, (e) => handler(e.payload as PageEvents[E]));
}

// A progress channel to put among a command's arguments: its messages reach
// `onMessage` in the order sent, all of them before the command's answer.
export function channel<T>(onMessage: (message: T) => void): Channel<T> {
  return injected().channel(onMessage);
}

// The address of a local file (a stored photo or thumbnail) for an <img>.
export function fileUrl(path: string): string {
  return injected().fileUrl(path);
}

// The links the program was started with (its first start's arguments).
export async function getCurrentDeepLinks(): Promise<string[]> {
  return (await injected().deepLinks()) ?? [];
}

// The native chooser: a path, a list of paths (multiple) or null (cancelled).
export function open(options: OpenOptions): Promise<string | string[] | null> {
  return injected().open(options);
}

// Drags files out of the window from the last mouse press; `onEnd` runs once
// the drag ends.
export function startDrag(drag: { items: string[]; icon: string }, onEnd: (end: DragEnd) => void): Promise<unknown> {
  return injected().startDrag(drag, onEnd);
}

export function dirname(path: string): Promise<string> {
  return injected().dirname(path);
}

// Files dragged over the window: enter/over/drop/leave, positions in physical
// pixels.
export function onDragDrop(handler: (drop: DropNotification) => void): UnlistenFn {
  return injected().onDragDrop(handler);
}
