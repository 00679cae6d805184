import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { AlbumPhoto } from "@/bridge/forms";
import { ImageQueue, ImageQueueContext } from "@/components/image-queue";
import { installBridgeDouble } from "@/components/testing/bridge-double";
import { extraRowsFallbackMs, PhotoGrid } from "./grid";
import { photo, renderInShell, sizeTheDocument } from "./screen-testing";
import { maxHoldMs, quietMs, releaseSlice, ScrollHold } from "./scroll-hold";

beforeAll(sizeTheDocument);
beforeEach(() => {
  installBridgeDouble();
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("scroll hold", () => {
  // Each plan: scrolls at the given times (ms) and tiles asking at theirs;
  // when each one's hold must end (null: never held).
  const steady = Array.from({ length: 40 }, (_, i) => i * 30);
  it.each([
    { name: "no scroll: nothing is held", scrolls: [], tiles: [500], releasedAt: [null] },
    { name: "a scroll long ago: nothing is held", scrolls: [0], tiles: [quietMs], releasedAt: [null] },
    { name: "one scroll: let go once quiet", scrolls: [0], tiles: [10, 50], releasedAt: [quietMs, quietMs] },
    { name: "scrolls going on: the next quiet", scrolls: [0, 60, 120], tiles: [10], releasedAt: [120 + quietMs] },
    {
      name: "scrolls that never stop: each let go at its own bound",
      scrolls: steady,
      tiles: [10, 200],
      releasedAt: [10 + maxHoldMs, 200 + maxHoldMs],
    },
    {
      name: "the settling lets go of all, whatever their bound",
      scrolls: [0, 100, 200],
      tiles: [10, 150, 210],
      releasedAt: [10 + maxHoldMs, 200 + quietMs, 200 + quietMs],
    },
  ])("$name", ({ scrolls, tiles, releasedAt }) => {
    const hold = new ScrollHold();
    const holds: (number | null)[] = [];
    const ended: (number | null)[] = tiles.map(() => null);
    let now = 0;
    hold.subscribe(() =>
      holds.forEach((mine, index) => {
        if (mine !== null && !hold.isHeld(mine)) ended[index] ??= now;
      }),
    );
    const events = [
      ...scrolls.map((at) => ({ at, tile: -1 })),
      ...tiles.map((at, tile) => ({ at, tile })),
    ].sort((a, b) => a.at - b.at || a.tile - b.tile);
    for (const event of events) {
      while (now < event.at) {
        now += 1;
        vi.advanceTimersByTime(1);
      }
      if (event.tile < 0) hold.noteScroll();
      else {
        const mine = hold.holdNow();
        holds[event.tile] = mine;
        if (mine !== null) hold.arm(mine);
      }
    }
    while (now < 2000) {
      now += 1;
      vi.advanceTimersByTime(1);
    }
    expect(holds.map((mine) => mine !== null)).toEqual(releasedAt.map((at) => at !== null));
    expect(ended).toEqual(releasedAt);
  });

  it("tells its listeners of a release a slice per task, skipping those gone", () => {
    const hold = new ScrollHold();
    const told: number[] = [];
    const leave = Array.from({ length: releaseSlice * 2 + 3 }, (_, index) => hold.subscribe(() => told.push(index)));
    hold.releaseAll();
    expect(told).toHaveLength(releaseSlice);
    // One that goes away before its turn is not told.
    leave[releaseSlice + 1]?.();
    vi.advanceTimersToNextTimer();
    expect(told).toHaveLength(releaseSlice * 2 - 1);
    vi.advanceTimersToNextTimer();
    expect(told).toHaveLength(releaseSlice * 2 + 2);
    expect(told).not.toContain(releaseSlice + 1);
  });

  it("arming a hold that already ended starts no clock", () => {
    const hold = new ScrollHold();
    hold.noteScroll();
    const mine = hold.holdNow() as number;
    hold.releaseAll();
    const released = vi.fn();
    hold.subscribe(released);
    hold.arm(mine);
    vi.advanceTimersByTime(maxHoldMs * 2);
    expect(released).not.toHaveBeenCalled();
    expect(hold.isHeld(mine)).toBe(false);
  });
});

// 120 days of three photos: at 700 px wide (medium) one row per day, three
// tiles a row, about 267 px a row.
const photos: AlbumPhoto[] = Array.from({ length: 360 }, (_, i) =>
  photo(i + 1, null, { captureTime: new Date(2024, 0, 1 + Math.floor(i / 3), 12).toISOString() }),
);
const rowHeight = 32 + (700 - 8) / 3 + 4;

function showGrid() {
  // Every decode succeeds at once: the prefetched thumbnails count as decoded.
  const queue = new ImageQueue({ decode: () => ({ done: Promise.resolve(), abort: () => {} }), scrollTarget: new EventTarget() });
  renderInShell(
    () => (
      <ImageQueueContext value={queue}>
        <PhotoGrid
          photos={photos}
          size="medium"
          selected={new Set([1])}
          dragging={new Set()}
          onTileClick={() => {}}
          onCheck={() => {}}
          onDragOut={() => {}}
        />
      </ImageQueueContext>
    ),
    { page: "album-detail", albumId: 4 },
  );
  const prefetch = vi.spyOn(queue, "prefetch");
  const grid = screen.getByTestId("photo-grid");
  let top = 0;
  Object.defineProperty(grid, "scrollTop", { configurable: true, get: () => top, set: (value: number) => (top = value) });
  const scrollToRow = (row: number) => {
    top = Math.round(row * rowHeight);
    fireEvent.scroll(grid);
  };
  const tile = (id: number) => {
    const node = grid.querySelector(`[data-photo-id='${id}']`);
    return {
      mounted: node !== null,
      src: node?.querySelector("img")?.getAttribute("src") ?? null,
      checkbox: node?.querySelector("[role=checkbox]") !== null && node !== null,
    };
  };
  return { scrollToRow, tile, prefetch };
}

// The thumbnail or the stored photo of photo `id` (the test's decodes all
// succeed at once, so on-screen tiles upgrade as soon as they ask).
const photoOf = (id: number) => new RegExp(`%2Fstore%2F${id}\\.(thumb\\.)?jpg$`);

// Lets the scroll settle, and the tiles let go a slice per task all go.
const afterQuiet = async () => {
  await act(async () => vi.advanceTimersByTime(quietMs));
  await act(async () => {
    for (let task = 0; task < 20; task += 1) vi.advanceTimersByTime(1);
  });
};

// Lets the tiles' deferred dressing and the prefetch decodes run.
const settle = () => act(async () => vi.advanceTimersByTime(0));

describe("grid tiles mounted while scrolling", () => {
  it("load and dress once the scroll settles, and at once when nothing scrolls", async () => {
    const { scrollToRow, tile } = showGrid();
    await settle();
    expect(tile(1)).toMatchObject({ mounted: true, checkbox: true });
    expect(tile(1).src).toMatch(photoOf(1));

    // Far past the prefetched rows.
    act(() => scrollToRow(80));
    await settle();
    const id = 80 * 3 + 1;
    expect(tile(id)).toEqual({ mounted: true, src: null, checkbox: false });
    await afterQuiet();
    expect(tile(id).src).toMatch(photoOf(id));
    expect(tile(id).checkbox).toBe(true);
  });

  it("are let go within the bound while the scrolling never stops", async () => {
    const { scrollToRow, tile } = showGrid();
    await settle();
    act(() => scrollToRow(80));
    const id = 80 * 3 + 1;
    // Small scrolls within the same rows, every 30 ms.
    let elapsed = 0;
    for (; elapsed < maxHoldMs * 3 && tile(id).src === null; elapsed += 30) {
      await act(async () => vi.advanceTimersByTime(30));
      act(() => scrollToRow(80 + (elapsed % 60 === 0 ? 0.1 : 0)));
    }
    expect(elapsed).toBeLessThanOrEqual(maxHoldMs + 30);
    expect(tile(id).src).toMatch(photoOf(id));
    expect(tile(id).checkbox).toBe(true);
  });

  it("show a prefetched thumbnail at once while the rows move one at a time, not after a jump", async () => {
    const { scrollToRow, tile } = showGrid();
    await settle();
    // Rows 5 to 35 are prefetched below the first screen.
    for (let row = 1; row <= 4; row += 1) act(() => scrollToRow(row));
    const near = 8 * 3 + 1;
    expect(tile(near).mounted).toBe(true);
    expect(tile(near).src).toMatch(photoOf(near));
    act(() => scrollToRow(20));
    const jumpedTo = 20 * 3 + 1;
    expect(tile(jumpedTo)).toEqual({ mounted: true, src: null, checkbox: false });
    await afterQuiet();
    expect(tile(jumpedTo).src).toMatch(photoOf(jumpedTo));
  });

  it("after a jump prefetch nothing until the scroll settles, then around where it stopped", async () => {
    const { scrollToRow, prefetch } = showGrid();
    await settle();
    const thumbnailsOfRows = (from: number, to: number) =>
      photos.slice(from * 3, (to + 1) * 3).map((p) => p.thumbnail);
    // Rows move one at a time: prefetched at once.
    act(() => scrollToRow(1));
    await settle();
    expect(prefetch.mock.lastCall?.[0].slice(0, 3)).toEqual(thumbnailsOfRows(6, 6));
    prefetch.mockClear();
    // Two jumps of many rows: the old list dropped, nothing new.
    act(() => scrollToRow(40));
    await settle();
    act(() => scrollToRow(60));
    await settle();
    expect(prefetch.mock.calls.every(([paths]) => paths.length === 0)).toBe(true);
    await act(async () => vi.advanceTimersByTime(quietMs));
    // Rendered rows 58 to 64: the rows after them first.
    expect(prefetch.mock.lastCall?.[0].slice(0, 6)).toEqual(thumbnailsOfRows(65, 66));
  });
});

describe("grid rows after a jump", () => {
  const renderedRows = () =>
    [...screen.getByTestId("photo-grid").querySelectorAll<HTMLElement>("[data-row-index]")].map((row) =>
      Number(row.dataset.rowIndex),
    );
  const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);
  // A frame, and the task after it.
  const nextFrame = () => act(async () => vi.advanceTimersByTime(20));

  it("come all at once while the rows move one at a time", async () => {
    const { scrollToRow } = showGrid();
    await settle();
    for (let row = 1; row <= 4; row += 1) {
      act(() => scrollToRow(row));
      // On screen at 600 px: the row scrolled to and the two below it.
      expect(renderedRows()).toEqual(range(Math.max(0, row - 2), row + 4));
    }
  });

  it("come as the rows on screen first and the extra rows after the frame, those held like the rest", async () => {
    const { scrollToRow, tile } = showGrid();
    await settle();
    // Rows 5 to 35 are prefetched below the first screen.
    for (let row = 1; row <= 4; row += 1) act(() => scrollToRow(row));
    // A little into row 20: row 19 is off the screen.
    act(() => scrollToRow(20.1));
    expect(renderedRows()).toEqual(range(20, 22));
    await nextFrame();
    expect(renderedRows()).toEqual(range(18, 24));
    // The extra rows came with the jump: their prefetched thumbnails wait too.
    for (const row of [18, 19, 23, 24]) expect(tile(row * 3 + 1)).toEqual({ mounted: true, src: null, checkbox: false });
    await afterQuiet();
    expect(tile(24 * 3 + 1).src).toMatch(photoOf(24 * 3 + 1));
  });

  it("keep the rows of the window that are already there, and the focus in them", async () => {
    const { scrollToRow } = showGrid();
    await settle();
    for (let row = 1; row <= 4; row += 1) act(() => scrollToRow(row));
    await afterQuiet();
    expect(renderedRows()).toEqual(range(2, 8));
    const grid = screen.getByTestId("photo-grid");
    const box = grid.querySelector<HTMLElement>(`[data-photo-id='${5 * 3 + 1}'] [role=checkbox]`) as HTMLElement;
    act(() => box.focus());
    // Three rows on: rows 5 to 8 stay, row 9 comes on screen with them.
    act(() => scrollToRow(7.1));
    expect(renderedRows()).toEqual(range(5, 9));
    expect(document.activeElement).toBe(box);
    await nextFrame();
    expect(renderedRows()).toEqual(range(5, 11));
    expect(document.activeElement).toBe(box);
  });

  it("of a jump followed by another before the frame: only the last one's extra rows come", async () => {
    const { scrollToRow } = showGrid();
    await settle();
    act(() => scrollToRow(40));
    act(() => scrollToRow(60));
    expect(renderedRows()).toEqual(range(60, 62));
    await nextFrame();
    expect(renderedRows()).toEqual(range(58, 64));
  });

  it("come a moment after the jump in a window that draws no frames", async () => {
    const { scrollToRow } = showGrid();
    await settle();
    const noFrames = vi.spyOn(window, "requestAnimationFrame").mockImplementation(() => 0);
    try {
      act(() => scrollToRow(40));
      await act(async () => vi.advanceTimersByTime(extraRowsFallbackMs - 1));
      expect(renderedRows()).toEqual(range(40, 42));
      await act(async () => vi.advanceTimersByTime(1));
      expect(renderedRows()).toEqual(range(38, 44));
    } finally {
      noFrames.mockRestore();
    }
  });
});
