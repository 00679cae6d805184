// The test-side view of tests/stub/bridge-stub.js.
export type StubAnswer =
  | { value: unknown }
  | { error: string }
  | { defer: true }
  | { bytes: number[] }
  // Photos generated in the page (see the stub).
  | { photos: GeneratedAlbum };

export interface GeneratedAlbum {
  count: number;
  days: number;
}

export interface StubScript {
  answers?: Record<string, StubAnswer | StubAnswer[]>;
  deepLinks?: string[] | null;
}

export interface StubCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface StubControl {
  calls: StubCall[];
  answer(cmd: string, answer: StubAnswer | StubAnswer[]): void;
  pendingCount(cmd: string): number;
  settle(cmd: string, answer: StubAnswer, which?: "oldest" | "newest"): void;
  emit(event: string, payload: unknown): number;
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
