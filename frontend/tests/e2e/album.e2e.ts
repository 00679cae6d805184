// The album view reached through the page's own routing: from the home
// screen's grid to the album's photos, the viewer and back.
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { album, launchBrowser, load, openPage, pngOfColour, signedOut, stub } from "./harness";
import type { AlbumPhoto } from "@/bridge/forms";
import type { StubAnswers } from "../stub/bridge-stub";

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser.close();
});

function photo(id: number, day: string): AlbumPhoto {
  return {
    id,
    path: `/albums/summer/${id}.png`,
    thumbnail: `/thumbnails/${id}.png`,
    resolution: "original",
    size: 2048,
    captureTime: `${day}T10:00:00`,
    fileName: `IMG_${id}.png`,
    location: null,
    authorId: 42,
    authorNickname: "Ada",
  };
}

const photos = [photo(11, "2024-07-14"), photo(12, "2024-07-14"), photo(13, "2024-07-12")];
const files = Object.fromEntries(
  photos.flatMap((p) => [
    [p.path, pngOfColour(64, 48, [200, 40, 40])],
    [p.thumbnail, pngOfColour(16, 12, [40, 40, 200])],
  ]),
);

// The album "Summer" opened from the side bar and its photo 12 in the viewer;
// the caller closes it.
async function openViewerOfPhoto12() {
  const answers = {
    ...signedOut,
    get_auth_state: { value: "registered" },
    list_albums: { value: [album(1, "Summer")] },
    get_album_content: { value: photos },
  } satisfies StubAnswers;
  const opened = await openPage(browser, { script: { answers }, files });
  try {
    const page = await load(opened);
    await page.getByTestId("sidebar").locator("[data-album-id='1']").click();
    await page.locator("[data-photo-id='12'] img").click();
    const viewer = page.getByTestId("photo-viewer");
    const showing = (id: number) => viewer.locator(`img[alt='/albums/summer/${id}.png']`);
    await showing(12).waitFor();
    const slider = viewer.getByRole("slider");
    const scale = async () => Number(await slider.getAttribute("aria-valuenow"));
    return { close: () => opened.close(), page, viewer, showing, slider, scale };
  } catch (error) {
    await opened.close();
    throw error;
  }
}

describe("album view", () => {
  it("opens from the home grid, shows the album's photos, and the viewer shows the stored photo", async () => {
    const answers = {
      ...signedOut,
      get_auth_state: { value: "registered" },
      list_albums: { value: [album(1, "Summer"), album(2, "Winter")] },
      get_album_content: { value: photos },
    } satisfies StubAnswers;
    const opened = await openPage(browser, { script: { answers }, files });
    try {
      const page = await load(opened);
      await page.locator("[data-screen=home] [data-album-id='1']").click();
      const view = page.locator("[data-screen=album-detail]");
      await view.getByTestId("album-toolbar").getByRole("heading", { name: "Summer" }).waitFor();
      expect((await stub(page).calls("get_album_content")).map((c) => c.args)).toEqual([{ albumId: 1 }]);
      // The side bar marks the open album.
      expect(await page.getByTestId("sidebar").locator("[data-album-id='1']").getAttribute("aria-current")).toBe("page");

      const tiles = view.getByTestId("photo-grid").locator("[data-photo-id]");
      await expect.poll(() => tiles.count()).toBe(3);
      expect(await tiles.evaluateAll((all) => all.map((tile) => Number(tile.getAttribute("data-photo-id"))))).toEqual([
        11, 12, 13,
      ]);

      await tiles.nth(1).locator("img").click();
      const viewer = page.getByTestId("photo-viewer");
      await viewer.waitFor();
      // The viewer's image is the stored photo, never the thumbnail.
      const image = viewer.locator("img[alt='/albums/summer/12.png']");
      expect(await image.getAttribute("src")).toBe("/__files__/albums/summer/12.png");
      await expect.poll(() => image.evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(64);

      await viewer.getByRole("button", { name: "Close" }).click();
      await expect.poll(() => page.getByTestId("photo-viewer").count()).toBe(0);
      expect(await tiles.count()).toBe(3);

      // Another album's view starts afresh with its own content.
      await page.getByTestId("sidebar").locator("[data-album-id='2']").click();
      await view.getByTestId("album-toolbar").getByRole("heading", { name: "Winter" }).waitFor();
      expect((await stub(page).calls("get_album_content")).map((c) => c.args)).toEqual([{ albumId: 1 }, { albumId: 2 }]);
    } finally {
      await opened.close();
    }
  });

  it("shows a photo whose id comes twice in an answer as one tile", async () => {
    const twice = [photos[0]!, photos[1]!, { ...photos[1]!, thumbnail: "/thumbnails/12-other.png" }, photos[2]!];
    const answers = {
      ...signedOut,
      get_auth_state: { value: "registered" },
      list_albums: { value: [album(1, "Summer")] },
      get_album_content: { value: twice },
    } satisfies StubAnswers;
    const opened = await openPage(browser, { script: { answers }, files });
    try {
      const page = await load(opened);
      await page.getByTestId("sidebar").locator("[data-album-id='1']").click();
      const tiles = page.getByTestId("photo-grid").locator("[data-photo-id]");
      await expect.poll(() => tiles.count()).toBeGreaterThanOrEqual(3);
      expect(await tiles.evaluateAll((all) => all.map((tile) => Number(tile.getAttribute("data-photo-id"))))).toEqual([
        11, 12, 13,
      ]);
    } finally {
      await opened.close();
    }
  });

  it("zooms by the slider's keys, the zoom keys and the buttons; the slider keeps its arrow keys", async () => {
    const opened = await openViewerOfPhoto12();
    try {
      const { page, viewer, showing, slider, scale } = opened;
      expect(await scale()).toBe(1);

      // On the focused slider the arrows move it, by its step, and stay on this photo.
      await slider.focus();
      await page.keyboard.press("ArrowRight");
      await page.keyboard.press("ArrowRight");
      await expect.poll(scale).toBeCloseTo(1.2, 5);
      await page.keyboard.press("ArrowLeft");
      await expect.poll(scale).toBeCloseTo(1.1, 5);
      expect(await showing(12).count()).toBe(1);

      // The buttons: a step in, a step out, back to the whole photo.
      await viewer.getByRole("button", { name: "Zoom in" }).click();
      await expect.poll(scale).toBeGreaterThan(1.4);
      const zoomedIn = await scale();
      await viewer.getByRole("button", { name: "Zoom out" }).click();
      await expect.poll(scale).toBeLessThan(zoomedIn - 0.2);
      await viewer.getByRole("button", { name: "Reset zoom" }).click();
      await expect.poll(scale).toBe(1);

      // Without a control that takes them, the viewer's keys: +, 0, then the next photo.
      await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
      await page.keyboard.press("+");
      await expect.poll(scale).toBeGreaterThan(1.3);
      await page.keyboard.press("0");
      await expect.poll(scale).toBe(1);
      await page.keyboard.press("ArrowRight");
      await showing(13).waitFor();
    } finally {
      await opened.close();
    }
  });

  it("zooms by double click and the wheel within 1 to 8, pans by dragging, and opens the next photo unzoomed", async () => {
    const opened = await openViewerOfPhoto12();
    try {
      const { page, viewer, scale } = opened;
      const zoomView = viewer.getByTestId("zoom-view");
      const box = (await zoomView.boundingBox())!;
      const centre = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
      // Where the view's centre shows the content (unzoomed content pixels).
      const shownAtCentre = () =>
        zoomView.evaluate((view) => {
          const matrix = new DOMMatrix(getComputedStyle(view.firstElementChild!).transform);
          return { x: (view.clientWidth / 2 - matrix.e) / matrix.a, y: (view.clientHeight / 2 - matrix.f) / matrix.a };
        });

      await page.mouse.dblclick(centre.x, centre.y);
      await expect.poll(scale).toBe(2);
      await page.mouse.dblclick(centre.x, centre.y);
      await expect.poll(scale).toBe(1);

      await page.mouse.move(centre.x, centre.y);
      for (let i = 0; i < 8; i += 1) await page.mouse.wheel(0, -500);
      await expect.poll(scale).toBe(8);
      await page.mouse.wheel(0, 400);
      await expect.poll(scale).toBeLessThan(8);

      const before = await shownAtCentre();
      await page.mouse.down();
      await page.mouse.move(centre.x + 80, centre.y + 40, { steps: 4 });
      await page.mouse.up();
      const after = await shownAtCentre();
      expect(after.x).toBeLessThan(before.x);
      expect(after.y).toBeLessThan(before.y);

      await page.keyboard.press("ArrowRight");
      await viewer.locator("img[alt='/albums/summer/13.png']").waitFor();
      expect(await scale()).toBe(1);
    } finally {
      await opened.close();
    }
  });
});
