// The page-wide queue that decides which photos are decoded, and when.
//
// Decoding is the costly part of the page, so at most four images decode at
// a time. Paths the album grid prefetches (thumbnails of rows near the visible
// ones) go first, in the order given; a prefetch call replaces the whole list,
// less what was already decoded through it. Requests of images on screen to
// upgrade from thumbnail to stored photo come after, newest first (the rows
// the user just scrolled to), and only while nobody scrolls: every scroll in
// the document restarts a 300 ms pause.

import { createContext, useContext } from "react";
import { fileUrl } from "@/bridge";

export const maxRunningDecodes = 4;
export const scrollPauseMs = 300;

/** One running decode: settles when the image is decoded, rejects on failure. */
export interface Decode {
  done: Promise<void>;
  abort(): void;
}

export type Decoder = (path: string) => Decode;

// Loads the path's asset URL into an image that is in no document and waits
// for the engine to decode it, so showing it afterwards does not stall a frame.
export const browserDecoder: Decoder = (path) => {
  const image = new Image();
  image.decoding = "async";
  image.src = fileUrl(path);
  return {
    done: image.decode(),
    abort: () => image.removeAttribute("src"),
  };
};

interface Request {
  path: string;
  onDecoded: () => void;
  running: Decode | null;
  cancelled: boolean;
}

export interface ImageQueueOptions {
  decode?: Decoder;
  // Where scrolls are listened to (capture phase, so scrolls of any inner
  // scroll area count too).
  scrollTarget?: EventTarget;
}

export class ImageQueue {
  private readonly decode: Decoder;
  private running = 0;
  private prefetchList: string[] = [];
  private readonly onScreen: Request[] = [];
  private readonly decoded = new Set<string>();
  private scrollPause: ReturnType<typeof setTimeout> | null = null;
  private lastScroll = -Infinity;

  constructor(options: ImageQueueOptions = {}) {
    this.decode = options.decode ?? browserDecoder;
    (options.scrollTarget ?? document).addEventListener("scroll", this.onScroll, { capture: true, passive: true });
  }

  /** Asks for an on-screen image; the callback runs once it is decoded. The
   * answer cancels the request (waiting: dropped; decoding: aborted). */
  request(path: string, onDecoded: () => void): () => void {
    const request: Request = { path, onDecoded, running: null, cancelled: false };
    this.onScreen.push(request);
    this.pump();
    return () => {
      if (request.cancelled) return;
      request.cancelled = true;
      if (request.running === null) {
        const index = this.onScreen.indexOf(request);
        if (index >= 0) this.onScreen.splice(index, 1);
        return;
      }
      request.running.abort();
      request.running = null;
      this.running -= 1;
      this.pump();
    };
  }

  /** Replaces the prefetch list; paths already decoded through it are left out. */
  prefetch(paths: readonly string[]): void {
    this.prefetchList = paths.filter((path) => !this.decoded.has(path));
    this.pump();
  }

  /** Whether the path was decoded through the prefetch list. */
  isDecoded(path: string): boolean {
    return this.decoded.has(path);
  }

  // The pause's clock is not set again on every scroll (one comes every
  // frame): when it rings it waits out the rest of the pause from the last.
  private readonly onScroll = (): void => {
    this.lastScroll = performance.now();
    this.scrollPause ??= setTimeout(this.pauseRang, scrollPauseMs);
  };

  private readonly pauseRang = (): void => {
    const left = this.lastScroll + scrollPauseMs - performance.now();
    if (left > 0) {
      this.scrollPause = setTimeout(this.pauseRang, left);
      return;
    }
    this.scrollPause = null;
    this.pump();
  };

  private pump(): void {
    while (this.running < maxRunningDecodes) {
      const prefetched = this.prefetchList.shift();
      if (prefetched !== undefined) {
        this.start({ path: prefetched, onDecoded: () => this.decoded.add(prefetched), running: null, cancelled: false });
        continue;
      }
      if (this.scrollPause !== null) return;
      const newest = this.onScreen.pop();
      if (newest === undefined) return;
      this.start(newest);
    }
  }

  private start(request: Request): void {
    this.running += 1;
    const decode = this.decode(request.path);
    request.running = decode;
    const settle = (succeeded: boolean): void => {
      // An aborted decode already gave its slot back.
      if (request.cancelled || request.running !== decode) return;
      request.running = null;
      this.running -= 1;
      this.pump();
      if (succeeded) request.onDecoded();
    };
    decode.done.then(
      () => settle(true),
      () => settle(false),
    );
  }
}

let pageQueue: ImageQueue | null = null;

/** The one queue of the page, made on first use. */
export function imageQueue(): ImageQueue {
  pageQueue ??= new ImageQueue();
  return pageQueue;
}

// Lets a part of the page (or a test) use a queue of its own.
export const ImageQueueContext = createContext<ImageQueue | null>(null);

export function useImageQueue(): ImageQueue {
  return useContext(ImageQueueContext) ?? imageQueue();
}
