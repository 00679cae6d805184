// The page's one door to the program. The real implementation wraps the
// object the program injects at document start (window.__VANTRO__); the test
// stub is a scripted implementation of that same object.

export type UnlistenFn = () => void;

export interface BridgeEvent<T> {
  event: string;
  id: number;
  payload: T;
}

// A progress channel: put it among a call's arguments; its messages arrive in
// order, all of them before the call's answer.
export interface Channel<T> {
  onmessage: (message: T) => void;
  close(): void;
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: FileFilter[];
  defaultPath?: string;
}

export interface DragEnd {
  result: "dropped" | "cancelled";
}

export interface DropNotification {
  type: "enter" | "over" | "drop" | "leave";
  paths?: string[];
  // Physical pixels.
  position?: { x: number; y: number };
}

// What window.__VANTRO__ offers (see app/bridge/bridge.js).
export interface InjectedBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent<unknown>) => void): UnlistenFn;
  channel<T>(onMessage: (message: T) => void): Channel<T>;
  fileUrl(path: string): string;
  deepLinks(): Promise<string[] | null>;
  open(options: OpenOptions): Promise<string | string[] | null>;
  startDrag(drag: { items: string[]; icon: string }, onEnd: (end: DragEnd) => void): Promise<unknown>;
  dirname(path: string): Promise<string>;
  onDragDrop(handler: (drop: DropNotification) => void): UnlistenFn;
}

declare global {
  interface Window {
    __VANTRO__?: InjectedBridge;
  }
}
