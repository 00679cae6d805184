import { describe, expect, it } from "vitest";
import { dragImagePlan, dragList, drawDragImage, dropPoint, inside, isOwnDragOut, squareCrop } from "./drag";

describe("dragged photos", () => {
  const shown = [1, 2, 3, 4, 5];
  it.each<[string, number, number[], number[]]>([
    ["an unselected photo goes alone", 4, [1, 2], [4]],
    ["a selected photo leads the others in shown order", 3, [5, 1, 3], [3, 1, 5]],
    ["a lone selected photo", 2, [2], [2]],
  ])("%s", (_name, photo, selected, expected) => {
    expect(dragList(photo, new Set(selected), shown)).toEqual(expected);
  });
});

describe("own drag-out", () => {
  it.each<[string, string | null, string[], boolean]>([
    ["nothing dragged out yet", null, ["/tmp/out/a.jpg"], false],
    ["a file in the folder", "/tmp/out", ["/tmp/out/a.jpg"], true],
    ["a file deeper down", "/tmp/out/", ["/tmp/out/x/a.jpg"], true],
    ["any of several paths", "/tmp/out", ["/home/me/b.jpg", "/tmp/out/a.jpg"], true],
    ["a sibling whose name extends ours", "/tmp/out", ["/tmp/out-2/a.jpg"], false],
    ["another folder", "/tmp/out", ["/home/me/a.jpg"], false],
    ["Windows separators", "C:\\Users\\me\\drag", ["C:\\Users\\me\\drag\\a.jpg"], true],
    ["a Windows sibling", "C:\\Users\\me\\drag", ["C:\\Users\\me\\dragged\\a.jpg"], false],
    ["a relative path with the same names", "/tmp/out", ["tmp/out/a.jpg"], false],
  ])("%s", (_name, folder, paths, expected) => {
    expect(isOwnDragOut(folder, paths)).toBe(expected);
  });
});

describe("drop positions", () => {
  it.each([
    [{ x: 300, y: 200 }, 2, { x: 150, y: 100 }],
    [{ x: 300, y: 200 }, 1, { x: 300, y: 200 }],
    [{ x: 150, y: 75 }, 1.5, { x: 100, y: 50 }],
    [{ x: 10, y: 20 }, 0, { x: 10, y: 20 }],
  ])("%o at ratio %d", (position, ratio, expected) => {
    expect(dropPoint(position, ratio)).toEqual(expected);
  });

  it("tests the point against the grid's box, edges included", () => {
    const grid = { left: 0, top: 60, right: 800, bottom: 600 };
    expect(inside({ x: 400, y: 30 }, grid)).toBe(false);
    expect(inside({ x: 400, y: 60 }, grid)).toBe(true);
    expect(inside({ x: 801, y: 300 }, grid)).toBe(false);
  });
});

describe("drag image plan", () => {
  it.each<[string, (string | null)[], number, { thumbnail: number; rotation: number }[] | null, string | null]>([
    ["no thumbnail: an empty image", [null, null, null], 3, null, null],
    ["one photo: one straight card, no badge", ["a"], 1, [{ thumbnail: 0, rotation: 0 }], null],
    [
      "three cards drawn last first, turned by their place",
      ["a", "b", "c"],
      3,
      [
        { thumbnail: 2, rotation: 0.1 },
        { thumbnail: 1, rotation: -0.1 },
        { thumbnail: 0, rotation: 0 },
      ],
      "3",
    ],
    [
      "a skipped photo takes no place",
      [null, "b", "c"],
      2,
      [
        { thumbnail: 2, rotation: -0.1 },
        { thumbnail: 1, rotation: 0 },
      ],
      "2",
    ],
    [
      "150 dragged: three cards and 99+",
      ["a", "b", "c"],
      150,
      [
        { thumbnail: 2, rotation: 0.1 },
        { thumbnail: 1, rotation: -0.1 },
        { thumbnail: 0, rotation: 0 },
      ],
      "99+",
    ],
    ["99 dragged still counts", ["a", null, null], 99, [{ thumbnail: 0, rotation: 0 }], "99"],
  ])("%s", (_name, thumbnails, count, cards, badge) => {
    const plan = dragImagePlan(thumbnails, count);
    if (cards === null) expect(plan).toBeNull();
    else expect(plan).toEqual({ cards, badge });
  });

  it.each([
    [200, 100, { x: 50, y: 0, edge: 100 }],
    [100, 300, { x: 0, y: 100, edge: 100 }],
    [64, 64, { x: 0, y: 0, edge: 64 }],
  ])("crops %dx%d to its centred square", (w, h, expected) => {
    expect(squareCrop(w, h)).toEqual(expected);
  });
});

describe("drawing the drag image", () => {
  // A 2D context that records what is drawn: each card as its rotation and
  // the source crop and target of its photo; the badge as its circle and text.
  function recorder() {
    const log: unknown[] = [];
    let rotation = 0;
    const context = {
      imageSmoothingEnabled: false,
      imageSmoothingQuality: "low",
      shadowColor: "",
      shadowBlur: 0,
      fillStyle: "",
      font: "",
      textAlign: "",
      textBaseline: "",
      save: () => {},
      restore: () => {
        rotation = 0;
      },
      translate: (x: number, y: number) => log.push(["translate", x, y]),
      rotate: (angle: number) => {
        rotation = angle;
      },
      beginPath: () => {},
      moveTo: () => {},
      arcTo: () => {},
      closePath: () => {},
      clip: () => {},
      fill() {
        log.push(["fill", this.fillStyle, this.shadowBlur, rotation]);
      },
      arc: (x: number, y: number, r: number) => log.push(["circle", x, y, r]),
      drawImage: (image: { id: string }, ...box: number[]) => log.push(["photo", image.id, rotation, ...box]),
      fillText(text: string, x: number, y: number) {
        log.push(["text", text, x, y, this.font, this.fillStyle]);
      },
    };
    return { context: context as unknown as CanvasRenderingContext2D, log, smoothing: () => context.imageSmoothingQuality };
  }

  it("stacks the cards under the first, each a white shadowed square around its centred crop, then the badge", () => {
    const { context, log, smoothing } = recorder();
    const plan = dragImagePlan(["a", "b", null], 150)!;
    const images = [
      { id: "a", width: 200, height: 100 },
      { id: "b", width: 90, height: 120 },
    ] as unknown as CanvasImageSource[] as never[];
    drawDragImage(context, plan, images);
    expect(smoothing()).toBe("high");
    expect(log).toEqual([
      ["translate", 64, 64],
      ["fill", "#fff", 6, -0.1],
      ["photo", "b", -0.1, 0, 15, 90, 90, -41, -41, 82, 82],
      ["translate", 64, 64],
      ["fill", "#fff", 6, 0],
      ["photo", "a", 0, 50, 0, 100, 100, -41, -41, 82, 82],
      ["circle", 112, 16, 14],
      ["fill", "#171717", 0, 0],
      ["text", "99+", 112, 16, "600 13px sans-serif", "#fff"],
    ]);
  });
});
