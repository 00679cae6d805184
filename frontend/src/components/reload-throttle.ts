// Turns bursts of change notices into reloads at most once per interval: the
// first notice after a quiet interval reloads at once, later ones wait for
// the interval to pass, and the last notice of a burst is never lost.
export class ReloadThrottle {
  private lastReload = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly reload: () => void,
    private readonly intervalMs = 1000,
    private readonly now: () => number = Date.now,
  ) {}

  notify(): void {
    if (this.timer !== null) return;
    const wait = Math.max(0, this.intervalMs - (this.now() - this.lastReload));
    this.timer = setTimeout(() => {
      this.timer = null;
      this.lastReload = this.now();
      this.reload();
    }, wait);
  }

  stop(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
