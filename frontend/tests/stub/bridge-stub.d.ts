// The test-side view of tests/stub/bridge-stub.js, typed by the program's own
// tables (Commands, ServiceAnswers, PageEvents of the generated bindings): a
// scripted answer of another shape than the command's does not compile.
import type { Commands, PageEvents, ServiceAnswers } from "@/bridge/commands";
import type { AlbumPhoto } from "@/bridge/forms";

// What each command and each service the bridge calls answers.
export type Answers = { [C in keyof Commands]: Commands[C]["answer"] } & ServiceAnswers;

export type StubAnswer<T = unknown> =
  | { value: T }
  | { error: string }
  | { defer: true }
  | (ArrayBuffer extends T ? { bytes: number[] } : never)
  // Photos generated in the page (see the stub).
  | (AlbumPhoto[] extends T ? { photos: GeneratedAlbum } : never);

export type StubAnswers = { [K in keyof Answers]?: StubAnswer<Answers[K]> | StubAnswer<Answers[K]>[] };

export interface GeneratedAlbum {
  count: number;
  days: number;
}

export interface StubScript {
  answers?: StubAnswers;
  deepLinks?: string[] | null;
}

export interface StubCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface StubControl {
  calls: StubCall[];
  answer<K extends keyof Answers>(cmd: K, answer: StubAnswer<Answers[K]> | StubAnswer<Answers[K]>[]): void;
  pendingCount(cmd: keyof Answers): number;
  settle<K extends keyof Answers>(cmd: K, answer: StubAnswer<Answers[K]>, which?: "oldest" | "newest"): void;
  emit<E extends keyof PageEvents>(event: E, payload: PageEvents[E]): number;
  send(channelId: string | number, message: unknown): void;
  endDrag(result: "dropped" | "cancelled"): void;
  drop(type: "enter" | "over" | "drop" | "leave", paths?: string[], position?: { x: number; y: number }): number;
}

declare global {
  interface Window {
    __VANTRO_STUB__: StubControl;
    __VANTRO_STUB_SCRIPT__?: StubScript;
    __VANTRO_STUB_ALBUMS__: {
      answeredAt: number[];
      photos(album: GeneratedAlbum): { id: number; captureTime: string; thumbnail: string; path: string }[];
    };
  }
}
