// The photo grid at scale: a 20,000-photo album scrolled steadily and in
// flings keeps only the rows near the screen, lets at most four stored photos
// load at once and none while the scrolling goes on, and prefetches only the
// thumbnails of nearby rows; a million-photo album can be scrolled to its end
// and selected across. Measuring is done in the page, once per frame, and
// read back at the end.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { gridColumns, gridTargets, layoutGrid, overscanRows, prefetchRows } from "../../src/screens/album-detail/layout";
import { album, launchBrowser, load, openPage, photoFixtures, signedOut, stub, type PhotoFixtures } from "./harness";
import type { StubAnswers } from "../stub/bridge-stub";

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser.close();
});

const scrollPauseMs = 300;
const maxStoredInFlight = 4;

async function openGeneratedAlbum(count: number, days: number, fixtures: PhotoFixtures) {
  const answers = {
    ...signedOut,
    get_auth_state: { value: "registered" },
    list_albums: { value: [album(1, "Everything")] },
    get_album_content: { photos: { count, days } },
  } satisfies StubAnswers;
  const opened = await openPage(browser, { script: { answers }, photoFixtures: fixtures });
  const page = await load(opened);
  await page.locator("[data-screen=home] [data-album-id='1']").click();
  await page.getByTestId("photo-grid").locator("[data-photo-id='1']").waitFor();
  return { opened, page };
}

interface Sample {
  time: number;
  scrollTop: number;
  tiles: number;
  first: number;
  last: number;
}

interface Drive {
  samples: Sample[];
  scrolls: number[];
  // Requests the page made for files, by the page clock.
  requests: { url: string; start: number }[];
}

// One step of a scroll plan: rest, scroll at `speed` px/s, or jump two
// screen heights every 100 ms.
type Phase = { rest: number } | { speed: number; seconds: number } | { flings: number };

// Scrolls the grid in the page through the phases; every frame records the
// scroll position and the rendered rows and tiles.
function drive(page: Page, phases: Phase[]): Promise<Drive> {
  return page.evaluate(async (phases) => {
    performance.setResourceTimingBufferSize(1_000_000);
    const requests: { url: string; start: number }[] = [];
    const observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) requests.push({ url: entry.name, start: entry.startTime });
    });
    observer.observe({ type: "resource", buffered: true });
    const grid = document.querySelector<HTMLElement>("[data-testid=photo-grid]")!;
    const scrolls: number[] = [];
    const onScroll = (event: Event) => scrolls.push(event.timeStamp);
    grid.addEventListener("scroll", onScroll, { passive: true });
    const samples: Sample[] = [];
    const sample = () => {
      const entry: Sample = { time: performance.now(), scrollTop: grid.scrollTop, tiles: 0, first: Infinity, last: -1 };
      for (const row of grid.querySelectorAll<HTMLElement>("[data-row-index]")) {
        const index = Number(row.dataset.rowIndex);
        entry.first = Math.min(entry.first, index);
        entry.last = Math.max(entry.last, index);
        entry.tiles += row.querySelectorAll("[data-photo-id]").length;
      }
      samples.push(entry);
    };
    const frame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));
    const framesFor = async (ms: number, step: (now: number) => void) => {
      const end = performance.now() + ms;
      for (let now = await frame(); now < end; now = await frame()) {
        sample();
        step(now);
      }
    };

    for (const phase of phases) {
      if ("rest" in phase) {
        await framesFor(phase.rest, () => {});
      } else if ("speed" in phase) {
        let position = grid.scrollTop;
        let before = await frame();
        await framesFor(phase.seconds * 1000, (now) => {
          position += (phase.speed * (now - before)) / 1000;
          before = now;
          grid.scrollTop = Math.round(position);
        });
      } else {
        let next = performance.now();
        let flung = 0;
        await framesFor(phase.flings * 100, (now) => {
          if (now < next || flung === phase.flings) return;
          flung += 1;
          next += 100;
          grid.scrollTop += 2 * grid.clientHeight;
        });
      }
    }
    grid.removeEventListener("scroll", onScroll);
    observer.disconnect();
    return { samples, scrolls, requests };
  }, phases);
}

const idOf = (url: string) => Number(/\/(\d+)\.png$/.exec(url)?.[1]);

describe("grid of a 20,000-photo album over 600 days at 1280 x 800", () => {
  it("renders only the rows near the screen, holds stored photos back while scrolling and prefetches only nearby thumbnails", async () => {
    const fixtures = photoFixtures(20_000);
    const { opened, page } = await openGeneratedAlbum(20_000, 600, fixtures);
    try {
      const { width, height } = await page
        .getByTestId("photo-grid")
        .evaluate((grid) => ({ width: grid.clientWidth, height: grid.clientHeight }));
      const columns = gridColumns(width, gridTargets.medium);
      const photos = await page.evaluate(() => window.__VANTRO_STUB_ALBUMS__.photos({ count: 20_000, days: 600 }));
      const rowOf = new Map<number, number>();
      const layout = layoutGrid(photos, width, "medium");
      layout.rows.forEach((row, index) => {
        for (const day of row.days) for (const photo of day.photos) rowOf.set(photo.id, index);
      });

      // Once the queue is idle (every rendered tile shows its stored photo,
      // so the thumbnails ahead are decoded too), slowly over rows whose
      // thumbnails are decoded, with the queue free for stored photos, then
      // at 3,000 px/s, then in flings.
      await expect
        .poll(() =>
          page
            .getByTestId("photo-grid")
            .locator("[data-photo-id] img")
            .evaluateAll((images) => images.every((image) => image.getAttribute("src")!.includes("/albums/generated/"))),
          { timeout: 20_000 },
        )
        .toBe(true);
      const { samples, scrolls, requests } = await drive(page, [
        { speed: 300, seconds: 1.5 },
        { speed: 3000, seconds: 2 },
        { flings: 10 },
        { rest: 600 },
      ]);
      expect(scrolls.length).toBeGreaterThan(20);
      // It went well past the first screens.
      expect(Math.max(...samples.map((s) => s.first))).toBeGreaterThan(20);

      // Rendered tiles: the rows on screen at that scroll position, two more
      // on each side, one spare.
      const visibleRows = (top: number) => {
        let count = 0;
        for (let i = 0; i < layout.rows.length; i += 1) {
          if (layout.starts[i + 1]! > top && layout.starts[i]! < top + height) count += 1;
        }
        return count;
      };
      const over = samples
        .map((s) => ({ ...s, visibleRows: visibleRows(s.scrollTop) }))
        .filter((s) => s.tiles > (s.visibleRows + 2 * overscanRows + 1) * columns);
      expect(over).toEqual([]);
      expect(samples.every((s) => s.tiles > 0)).toBe(true);

      // Stored photos: never more than four at once, and none started less
      // than 300 ms after a scroll event.
      expect(fixtures.maxInFlight.stored).toBeGreaterThan(0);
      expect(fixtures.maxInFlight.stored).toBeLessThanOrEqual(maxStoredInFlight);
      const stored = requests.filter((r) => r.url.includes("/albums/generated/"));
      expect(stored.length).toBeGreaterThan(0);
      const startedWhileScrolling = stored.filter((r) => {
        const lastScroll = scrolls.filter((time) => time <= r.start).pop();
        return lastScroll !== undefined && r.start - lastScroll < scrollPauseMs;
      });
      expect(startedWhileScrolling).toEqual([]);

      // Thumbnails: each one's row within 30 rows of the rows rendered in the
      // frame before or after its request (the list is made at each render).
      const thumbnails = requests.filter((r) => r.url.includes("/thumbnails/"));
      expect(thumbnails.length).toBeGreaterThan(0);
      const farOff = thumbnails.filter((r) => {
        const row = rowOf.get(idOf(r.url))!;
        // Requests after the last frame recorded go with that frame.
        const found = samples.findIndex((s) => s.time >= r.start);
        const after = found < 0 ? samples.length - 1 : found;
        const around = [samples[after - 1], samples[after]].filter((s): s is Sample => s !== undefined);
        return !around.some((s) => row >= s.first - prefetchRows && row <= s.last + prefetchRows);
      });
      expect(farOff.map((r) => [idOf(r.url), rowOf.get(idOf(r.url))])).toEqual([]);
      // And prefetching did reach beyond the rendered rows.
      const furthest = Math.max(
        ...thumbnails.map((r) => {
          const s = samples.find((x) => x.time >= r.start) ?? samples[samples.length - 1]!;
          return rowOf.get(idOf(r.url))! - s.last;
        }),
      );
      expect(furthest).toBeGreaterThan(2);
    } finally {
      await opened.close();
    }
  });

  it("selects by Ctrl, plain click while selecting, Shift range and untick range, and clears on Escape", async () => {
    const fixtures = photoFixtures(20_000);
    const { opened, page } = await openGeneratedAlbum(20_000, 600, fixtures);
    try {
      const grid = page.getByTestId("photo-grid");
      const tile = (id: number) => grid.locator(`[data-photo-id='${id}'] img`);
      const selectedIds = () =>
        grid
          .locator("[data-photo-id][data-selected=true]")
          .evaluateAll((tiles) => tiles.map((t) => Number(t.getAttribute("data-photo-id"))));
      const count = page.getByTestId("album-toolbar").getByText(/selected$/);

      await tile(2).click({ modifiers: ["ControlOrMeta"] });
      expect(await selectedIds()).toEqual([2]);
      // While something is selected a plain click toggles instead of opening the viewer.
      await tile(5).click();
      expect(await selectedIds()).toEqual([2, 5]);
      await tile(9).click({ modifiers: ["Shift"] });
      expect(await selectedIds()).toEqual([2, 5, 6, 7, 8, 9]);
      expect(await count.textContent()).toBe("6 selected");
      // Unticking makes the next range an untick range, back over the anchor.
      await tile(7).click({ modifiers: ["ControlOrMeta"] });
      await tile(4).click({ modifiers: ["Shift"] });
      expect(await selectedIds()).toEqual([2, 8, 9]);
      await page.keyboard.press("Escape");
      expect(await selectedIds()).toEqual([]);
      expect(await count.count()).toBe(0);
      // A tile's check box answers Space, not Enter.
      await grid.locator("[data-photo-id='3'] [role=checkbox]").focus();
      await page.keyboard.press("Enter");
      expect(await selectedIds()).toEqual([]);
      await page.keyboard.press("Space");
      expect(await selectedIds()).toEqual([3]);
      expect(await page.getByTestId("photo-viewer").count()).toBe(0);
    } finally {
      await opened.close();
    }
  });
});

describe("grid of a 1,000,000-photo album", () => {
  it("reaches every row through a scroll bar mapped to the whole album, and selects across the far end", { timeout: 90_000 }, async () => {
    const count = 1_000_000;
    const fixtures = photoFixtures(count);
    const { opened, page } = await openGeneratedAlbum(count, 30_000, fixtures);
    try {
      const grid = page.getByTestId("photo-grid");
      // Taller than any engine lets an element be, yet the spacer is not.
      const { scrollHeight, clientHeight, columns } = await grid.evaluate((el) => ({
        scrollHeight: el.scrollHeight,
        clientHeight: el.clientHeight,
        columns: el.querySelector("[data-row-index]")!.querySelectorAll("[data-photo-id]").length,
      }));
      expect(scrollHeight).toBeLessThan(33_000_000);
      expect(scrollHeight).toBeGreaterThan(clientHeight * 100);

      // The scroll bar at a fraction of its way shows photos at that
      // fraction of the album (rows are alike, so ids are proportional).
      const firstShownAt = (fraction: number) =>
        grid.evaluate(async (el, fraction) => {
          el.scrollTop = fraction * (el.scrollHeight - el.clientHeight);
          await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
          const top = el.getBoundingClientRect().top;
          const shown = [...el.querySelectorAll<HTMLElement>("[data-photo-id]")].filter(
            (tile) => tile.getBoundingClientRect().bottom > top,
          );
          return Math.min(...shown.map((tile) => Number(tile.dataset.photoId)));
        }, fraction);
      for (const fraction of [0.25, 0.5, 0.9]) {
        expect(Math.abs((await firstShownAt(fraction)) / count - fraction)).toBeLessThan(0.002);
      }

      // With a check box of the first row focused, the End key scrolls the
      // grid to its end, where the last photo shows in full.
      await grid.evaluate((el) => {
        el.scrollTop = 0;
      });
      const box = (id: number) => grid.locator(`[data-photo-id='${id}'] [role=checkbox]`);
      await box(1).focus();
      await page.keyboard.press("End");
      const last = grid.locator(`[data-photo-id='${count}']`);
      await last.waitFor();
      await expect
        .poll(() =>
          grid.evaluate((el, id) => {
            const box = el.getBoundingClientRect();
            const tile = el.querySelector(`[data-photo-id='${id}']`)!.getBoundingClientRect();
            return tile.top >= box.top && tile.bottom <= box.bottom + 0.5;
          }, count),
        )
        .toBe(true);
      // Steady rendering there too.
      const rendered = await grid.locator("[data-photo-id]").count();
      expect(rendered).toBeLessThanOrEqual((Math.ceil(clientHeight / 200) + 2 * overscanRows + 1) * columns);

      // Keyboard: tick a photo near the end with its check box, then
      // Shift+Space on another ticks the range between them.
      await box(count - 1).focus();
      await page.keyboard.press("Space");
      await box(count - 8).focus();
      await page.keyboard.press("Shift+Space");
      const selectedIds = () =>
        grid
          .locator("[data-photo-id][data-selected=true]")
          .evaluateAll((tiles) => tiles.map((t) => Number(t.getAttribute("data-photo-id"))));
      expect(await selectedIds()).toEqual(Array.from({ length: 8 }, (_, i) => count - 8 + i));

      // Home goes back to the top, where Shift-click on the first photo
      // extends the range over the whole album.
      await page.keyboard.press("Home");
      await box(1).click({ modifiers: ["Shift"] });
      const toolbarCount = page.getByTestId("album-toolbar").getByText(/selected$/);
      await expect.poll(() => toolbarCount.textContent()).toBe(`${count - 1} selected`);
      await page.keyboard.press("Escape");
      await expect.poll(() => toolbarCount.count()).toBe(0);

      // The album was read once.
      expect(await stub(page).calls("get_album_content")).toHaveLength(1);
      expect(await page.getByTestId("photo-viewer").count()).toBe(0);
    } finally {
      await opened.close();
    }
  });
});
