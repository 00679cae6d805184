import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { AlbumPhoto } from "@/components/album-content";
import { ImageQueue, ImageQueueContext } from "@/components/image-queue";
import { installBridgeDouble } from "@/components/testing/bridge-double";
import { PhotoGrid } from "./grid";
import { photo, renderInShell, sizeTheDocument } from "./screen-testing";
import { maxHoldMs, quietMs, ScrollHold } from "./scroll-hold";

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
  // Each plan: scrolls at the given times (ms), a tile asking at `mountAt`;
  // when its hold must end.
  it.each([
    { name: "no scroll: nothing is held", scrolls: [], mountAt: 500, releasedAt: null },
    { name: "a scroll long ago: nothing is held", scrolls: [0], mountAt: quietMs, releasedAt: null },
    { name: "one scroll: let go once quiet", scrolls: [0], mountAt: 10, releasedAt: quietMs },
    { name: "scrolls going on: the next quiet", scrolls: [0, 60, 120], mountAt: 10, releasedAt: 120 + quietMs },
    {
      name: "scrolls that never stop: let go at the bound",
      scrolls: Array.from({ length: 40 }, (_, i) => i * 30),
      mountAt: 10,
      releasedAt: 10 + maxHoldMs,
    },
  ])("$name", ({ scrolls, mountAt, releasedAt }) => {
    const hold = new ScrollHold();
    const released = vi.fn();
    hold.subscribe(released);
    let generation: number | null = null;
    const events = [...scrolls.map((at) => ({ at, what: "scroll" })), { at: mountAt, what: "mount" }].sort(
      (a, b) => a.at - b.at || (a.what === "scroll" ? -1 : 1),
    );
    let now = 0;
    let releasedTime: number | null = null;
    released.mockImplementation(() => (releasedTime ??= now));
    for (const event of events) {
      while (now < event.at) {
        now += 1;
        vi.advanceTimersByTime(1);
      }
      if (event.what === "scroll") hold.noteScroll();
      else {
        generation = hold.holdNow();
        if (generation !== null) hold.arm(generation);
      }
    }
    while (now < 2000) {
      now += 1;
      vi.advanceTimersByTime(1);
    }
    if (releasedAt === null) {
      expect(generation).toBeNull();
      expect(released).not.toHaveBeenCalled();
    } else {
      expect(generation).toBe(0);
      expect(releasedTime).toBe(releasedAt);
      expect(released).toHaveBeenCalledTimes(1);
      expect(hold.released()).toBe(1);
    }
  });

  it("arming a hold that already ended starts no timer", () => {
    const hold = new ScrollHold();
    hold.noteScroll();
    const generation = hold.holdNow() as number;
    hold.release();
    const released = vi.fn();
    hold.subscribe(released);
    hold.arm(generation);
    vi.advanceTimersByTime(maxHoldMs * 2);
    expect(released).not.toHaveBeenCalled();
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
  return { scrollToRow, tile };
}

// The thumbnail or the stored photo of photo `id` (the test's decodes all
// succeed at once, so on-screen tiles upgrade as soon as they ask).
const photoOf = (id: number) => new RegExp(`%2Fstore%2F${id}\\.(thumb\\.)?jpg$`);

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
    await act(async () => vi.advanceTimersByTime(quietMs));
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

  it("show a prefetched thumbnail at once", async () => {
    const { scrollToRow, tile } = showGrid();
    await settle();
    // Row 8 is among the 30 rows prefetched below the first screen.
    act(() => scrollToRow(8));
    const id = 8 * 3 + 1;
    expect(tile(id).mounted).toBe(true);
    expect(tile(id).src).toContain(`${id}.thumb.jpg`);
  });
});
