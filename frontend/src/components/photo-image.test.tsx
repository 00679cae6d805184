import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ImageQueue, ImageQueueContext, type Decode } from "./image-queue";
import { PhotoImage, type PhotoReference } from "./photo-image";
import { installBridgeDouble } from "./testing/bridge-double";

// Decodes that the test settles; the queue has no scroll pause to wait for.
function scriptedQueue() {
  const decodes = new Map<string, { ok: () => void; fail: () => void; aborted: boolean }>();
  const queue = new ImageQueue({
    scrollTarget: new EventTarget(),
    decode: (path): Decode => {
      const entry = { ok: () => {}, fail: () => {}, aborted: false };
      const done = new Promise<void>((resolve, reject) => {
        entry.ok = resolve;
        entry.fail = () => reject(new Error("broken"));
      });
      decodes.set(path, entry);
      return { done, abort: () => (entry.aborted = true) };
    },
  });
  return { queue, decodes };
}

function show(photo: PhotoReference, queue: ImageQueue, props: { thumbnailOnly?: boolean; alt?: string; held?: boolean } = {}) {
  const view = render(
    <ImageQueueContext value={queue}>
      <PhotoImage photo={photo} {...props} />
    </ImageQueueContext>,
  );
  const image = () => view.container.querySelector("img") as HTMLImageElement;
  return { ...view, image };
}

const url = (path: string) => `vantro-asset://localhost/${encodeURIComponent(path)}`;
const photo = { path: "/p/full.jpg", thumbnail: "/p/thumb.jpg" };

beforeEach(() => {
  installBridgeDouble();
});
afterEach(cleanup);

describe("photo image", () => {
  it.each([{ thumbnailOnly: false }, { thumbnailOnly: true }])(
    "shows a photo without thumbnail at once, queueing nothing ($thumbnailOnly)",
    ({ thumbnailOnly }) => {
      const { queue, decodes } = scriptedQueue();
      const { image } = show({ path: "/p/only.jpg", thumbnail: null }, queue, { thumbnailOnly });
      expect(image().getAttribute("src")).toBe(url("/p/only.jpg"));
      expect(decodes.size).toBe(0);
    },
  );

  it("in thumbnail-only mode never loads the stored photo", () => {
    const { queue, decodes } = scriptedQueue();
    const { image } = show(photo, queue, { thumbnailOnly: true });
    expect(image().getAttribute("src")).toBe(url(photo.thumbnail));
    expect(decodes.size).toBe(0);
  });

  it("shows the thumbnail, then the stored photo once decoded", async () => {
    const { queue, decodes } = scriptedQueue();
    const { image } = show(photo, queue, { alt: "IMG_0001.jpg" });
    expect(image().getAttribute("src")).toBe(url(photo.thumbnail));
    expect(image().getAttribute("alt")).toBe("IMG_0001.jpg");
    await act(async () => decodes.get(photo.path)?.ok());
    expect(image().getAttribute("src")).toBe(url(photo.path));
  });

  it("keeps the thumbnail when the stored photo fails to decode", async () => {
    const { queue, decodes } = scriptedQueue();
    const { image } = show(photo, queue);
    await act(async () => decodes.get(photo.path)?.fail());
    expect(image().getAttribute("src")).toBe(url(photo.thumbnail));
  });

  it("cancels its request when it goes away", () => {
    const { queue, decodes } = scriptedQueue();
    const { unmount } = show(photo, queue);
    unmount();
    expect(decodes.get(photo.path)?.aborted).toBe(true);
  });

  it("starts over with the thumbnail when shown another photo", async () => {
    const { queue, decodes } = scriptedQueue();
    const { image, rerender } = show(photo, queue);
    await act(async () => decodes.get(photo.path)?.ok());
    const next = { path: "/q/full.jpg", thumbnail: "/q/thumb.jpg" };
    rerender(
      <ImageQueueContext value={queue}>
        <PhotoImage photo={next} />
      </ImageQueueContext>,
    );
    expect(image().getAttribute("src")).toBe(url(next.thumbnail));
    await act(async () => decodes.get(next.path)?.ok());
    expect(image().getAttribute("src")).toBe(url(next.path));
  });

  it("while held loads nothing and stays transparent, then loads once let go and keeps its source", async () => {
    const { queue, decodes } = scriptedQueue();
    const { image, rerender } = show(photo, queue, { held: true, alt: "IMG_0001.jpg" });
    expect(image().hasAttribute("src")).toBe(false);
    expect(image().style.opacity).toBe("0");
    expect(image().getAttribute("alt")).toBe("IMG_0001.jpg");
    expect(decodes.size).toBe(0);
    const again = (held: boolean) =>
      rerender(
        <ImageQueueContext value={queue}>
          <PhotoImage photo={photo} held={held} />
        </ImageQueueContext>,
      );
    again(false);
    expect(image().getAttribute("src")).toBe(url(photo.thumbnail));
    expect(image().style.opacity).toBe("");
    expect([...decodes.keys()]).toEqual([photo.path]);
    // Held again (a later scroll): what it shows stays.
    again(true);
    expect(image().getAttribute("src")).toBe(url(photo.thumbnail));
    await act(async () => decodes.get(photo.path)?.ok());
    expect(image().getAttribute("src")).toBe(url(photo.path));
  });

  it.each([
    { holdPrefetched: false, shown: true },
    { holdPrefetched: true, shown: false },
  ])("while held, a thumbnail the queue has already prefetched (holdPrefetched $holdPrefetched)", async ({ holdPrefetched, shown }) => {
    const { queue, decodes } = scriptedQueue();
    queue.prefetch([photo.thumbnail]);
    await act(async () => decodes.get(photo.thumbnail)?.ok());
    const { container } = render(
      <ImageQueueContext value={queue}>
        <PhotoImage photo={photo} held holdPrefetched={holdPrefetched} />
      </ImageQueueContext>,
    );
    const image = container.querySelector("img") as HTMLImageElement;
    expect(image.getAttribute("src")).toBe(shown ? url(photo.thumbnail) : null);
    // Its stored photo is asked for as for any tile once it shows.
    expect(decodes.has(photo.path)).toBe(shown);
  });
});
