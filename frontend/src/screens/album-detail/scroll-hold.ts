// Tiles that mount while the grid is being scrolled start light: no image
// load (unless its thumbnail was prefetched) and no check box, gradient or
// author, until they are let go. A fling passes tiles that live for a tenth of
// a second; loading their images and building their dressing would cost the
// frames of the fling and help nobody.
//
// Every hold ends soon whatever goes on: all tiles held so far are let go
// once the scroll area has been quiet for `quietMs`, and each tile at the
// latest `maxHoldMs` after it asked, even while something keeps scrolling. A
// tile that stays on screen therefore always gets its thumbnail.
import { useEffect, useState, useSyncExternalStore } from "react";
import type * as React from "react";

export const quietMs = 120;
export const maxHoldMs = 250;
// Tiles let go in one task; the rest follow in later tasks, so that a whole
// screen of tiles starting their loads and dressing does not make one long
// frame.
export const releaseSlice = 8;

export class ScrollHold {
  private lastScroll = -Infinity;
  // Holds are numbered in the order they start; those up to this one ended.
  private started = 0;
  private releasedThrough = 0;
  private quietReleases = 0;
  // Armed holds still running, in order (their deadlines grow with them).
  private readonly deadlines: { hold: number; at: number }[] = [];
  private quiet: ReturnType<typeof setTimeout> | null = null;
  private bound: ReturnType<typeof setTimeout> | null = null;
  private readonly listeners = new Set<() => void>();
  private readonly toNotify: (() => void)[] = [];

  constructor(private readonly now: () => number = () => performance.now()) {}

  /** A scroll of the grid happened now. A running quiet clock is not moved:
   * it looks at the last scroll when it rings (a scroll comes every frame,
   * and a clock set again for each cost the frames their time). */
  readonly noteScroll = (): void => {
    this.lastScroll = this.now();
  };

  /** Whether the grid was scrolled less than the quiet time ago. */
  scrolling(): boolean {
    return this.now() - this.lastScroll < quietMs;
  }

  // Set by the grid while it renders rows that jumped (a fling): its tiles
  // are held even when their thumbnail was prefetched, as they will most
  // likely be gone again before the next frames.
  jumping = false;

  /** For a tile mounting now: its hold, or null when nobody scrolls. */
  holdNow(): number | null {
    if (!this.scrolling()) return null;
    this.started += 1;
    return this.started;
  }

  isHeld(hold: number): boolean {
    return hold > this.releasedThrough;
  }

  /** How many times the scroll has settled (every hold then ends). */
  readonly settled = (): number => this.quietReleases;

  /** Starts the clocks that end the hold (nothing when it already ended). */
  arm(hold: number): void {
    if (!this.isHeld(hold)) return;
    const at = this.now() + maxHoldMs;
    this.deadlines.push({ hold, at });
    this.bound ??= setTimeout(this.releaseDue, maxHoldMs);
    this.startQuietClock();
  }

  /** Makes sure the end of the current scroll is noticed (`settled` moves). */
  watchSettle(): void {
    if (!this.scrolling()) return;
    this.startQuietClock();
  }

  private startQuietClock(): void {
    this.quiet ??= setTimeout(this.quietClockRang, Math.max(0, quietMs - (this.now() - this.lastScroll)));
  }

  // Quiet since the last scroll: every hold ends; scrolled meanwhile: the
  // clock waits out the rest of the quiet time from that scroll.
  private readonly quietClockRang = (): void => {
    this.quiet = null;
    if (this.scrolling()) this.startQuietClock();
    else this.releaseAll();
  };

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** The scroll settled: every hold ends. */
  readonly releaseAll = (): void => {
    this.stopClocks();
    this.deadlines.length = 0;
    this.releasedThrough = this.started;
    this.quietReleases += 1;
    this.notify();
  };

  // The holds whose time is up end, the others keep their clock.
  private readonly releaseDue = (): void => {
    this.bound = null;
    const now = this.now();
    let through = this.releasedThrough;
    while (this.deadlines.length > 0 && (this.deadlines[0] as { at: number }).at <= now + 1) {
      through = Math.max(through, (this.deadlines.shift() as { hold: number }).hold);
    }
    const next = this.deadlines[0];
    if (next !== undefined) this.bound = setTimeout(this.releaseDue, Math.max(0, next.at - now));
    if (through > this.releasedThrough) {
      this.releasedThrough = through;
      this.notify();
    }
  };

  private notify(): void {
    const idle = this.toNotify.length === 0;
    this.toNotify.length = 0;
    this.toNotify.push(...this.listeners);
    if (idle) this.notifySlice();
  }

  private readonly notifySlice = (): void => {
    for (const listener of this.toNotify.splice(0, releaseSlice)) {
      if (this.listeners.has(listener)) listener();
    }
    if (this.toNotify.length > 0) setTimeout(this.notifySlice, 0);
  };

  private stopClocks(): void {
    if (this.quiet !== null) clearTimeout(this.quiet);
    if (this.bound !== null) clearTimeout(this.bound);
    this.quiet = null;
    this.bound = null;
  }

  /** Stops the clocks and ends every hold (the grid went away). */
  dispose(): void {
    this.releaseAll();
  }
}

/** Whether a tile that mounted with this hold is still held: "all" when it
 * mounted in a jump, so that even a prefetched thumbnail waits. */
export function useHeld(hold: ScrollHold): false | "all" | "unless-prefetched" {
  const [mine] = useState(() => {
    const number = hold.holdNow();
    return number === null ? null : { number, jumped: hold.jumping };
  });
  const held = useSyncExternalStore(hold.subscribe, () => mine !== null && hold.isHeld(mine.number));
  useEffect(() => {
    if (held && mine !== null) hold.arm(mine.number);
  }, [hold, held, mine]);
  if (!held || mine === null) return false;
  return mine.jumped ? "all" : "unless-prefetched";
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
      // Tiles must not stay held should the grid come back.
      hold.dispose();
    };
  }, [hold, scrollArea]);
  return hold;
}
