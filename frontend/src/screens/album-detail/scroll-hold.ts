// Tiles that mount while the grid is being scrolled start light: no image
// load (unless its thumbnail was prefetched) and no check box, gradient or
// author, until they are let go. A fling passes tiles that live for a tenth of
// a second; loading their images and building their dressing would cost the
// frames of the fling and help nobody.
//
// Every hold ends soon whatever goes on: all tiles held since the last
// release are let go together once the scroll area has been quiet for
// `quietMs`, and at the latest `maxHoldMs` after the first of them asked, even
// while something keeps scrolling. A tile that stays on screen therefore
// always gets its thumbnail.
import { useEffect, useState, useSyncExternalStore } from "react";
import type * as React from "react";

export const quietMs = 120;
export const maxHoldMs = 250;

export class ScrollHold {
  private lastScroll = -Infinity;
  private generation = 0;
  private quiet: ReturnType<typeof setTimeout> | null = null;
  private bound: ReturnType<typeof setTimeout> | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly now: () => number = () => performance.now()) {}

  /** A scroll of the grid happened now. */
  readonly noteScroll = (): void => {
    this.lastScroll = this.now();
    if (this.quiet !== null) {
      clearTimeout(this.quiet);
      this.quiet = setTimeout(this.release, quietMs);
    }
  };

  /** For a tile mounting now: the hold it joins, or null when nobody scrolls. */
  holdNow(): number | null {
    return this.now() - this.lastScroll < quietMs ? this.generation : null;
  }

  /** Which holds have ended: those below this. */
  readonly released = (): number => this.generation;

  /** Makes sure the hold `generation` ends (nothing when it already has). */
  arm(generation: number): void {
    if (generation !== this.generation) return;
    this.bound ??= setTimeout(this.release, maxHoldMs);
    this.quiet ??= setTimeout(this.release, Math.max(0, quietMs - (this.now() - this.lastScroll)));
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Ends the current hold: its tiles load and dress. */
  readonly release = (): void => {
    if (this.quiet !== null) clearTimeout(this.quiet);
    if (this.bound !== null) clearTimeout(this.bound);
    this.quiet = null;
    this.bound = null;
    this.generation += 1;
    for (const listener of [...this.listeners]) listener();
  };

  /** Stops the timers (the grid went away). */
  dispose(): void {
    if (this.quiet !== null) clearTimeout(this.quiet);
    if (this.bound !== null) clearTimeout(this.bound);
    this.quiet = null;
    this.bound = null;
  }
}

/** Whether a tile that mounted with this hold is still held. */
export function useHeld(hold: ScrollHold): boolean {
  const [heldFor] = useState(() => hold.holdNow());
  const released = useSyncExternalStore(hold.subscribe, hold.released);
  const held = heldFor !== null && released === heldFor;
  useEffect(() => {
    if (held) hold.arm(heldFor);
  }, [hold, held, heldFor]);
  return held;
}

/** The grid's hold, fed by the scrolls of its scroll area. */
export function useScrollHold(scrollArea: React.RefObject<HTMLElement | null>): ScrollHold {
  const [hold] = useState(() => new ScrollHold());
  useEffect(() => {
    // Captured at the document, so the hold knows of the scroll before the
    // row window renders the rows it brings.
    const onScroll = (event: Event) => {
      if (event.target === scrollArea.current) hold.noteScroll();
    };
    document.addEventListener("scroll", onScroll, { capture: true, passive: true });
    return () => {
      document.removeEventListener("scroll", onScroll, { capture: true });
      hold.dispose();
      // Tiles of a grid that goes away must not stay held if it comes back.
      hold.release();
    };
  }, [hold, scrollArea]);
  return hold;
}
