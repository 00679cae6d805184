// Dragging photos out as files and dropping files in: the pure parts.

/** The photo under the pointer first; when it is selected, the other selected
 * photos follow in shown order; otherwise it goes alone. */
export function dragList(photoId: number, selected: ReadonlySet<number>, shown: readonly number[]): number[] {
  if (!selected.has(photoId)) return [photoId];
  return [photoId, ...shown.filter((id) => id !== photoId && selected.has(id))];
}

function components(path: string): string[] {
  return path.split(/[\\/]+/).filter((part) => part !== "");
}

/** Whether dropped files are our own drag-out coming back: any path inside
 * the folder of the last drag-out. Compared component by component, so a
 * sibling folder whose name merely extends ours ("photos-2" next to
 * "photos") is not taken for it. */
export function isOwnDragOut(folder: string | null, paths: readonly string[]): boolean {
  if (folder === null) return false;
  const base = components(folder);
  const absolute = folder.startsWith("/") || folder.startsWith("\\");
  return paths.some((path) => {
    if ((path.startsWith("/") || path.startsWith("\\")) !== absolute) return false;
    const parts = components(path);
    return parts.length >= base.length && base.every((part, i) => parts[i] === part);
  });
}

/** A drop position in CSS pixels: the window reports physical pixels on
 * every system, so the device pixel ratio is divided out everywhere. */
export function dropPoint(position: { x: number; y: number }, pixelRatio: number): { x: number; y: number } {
  const ratio = pixelRatio > 0 ? pixelRatio : 1;
  return { x: position.x / ratio, y: position.y / ratio };
}

export function inside(point: { x: number; y: number }, rect: { left: number; top: number; right: number; bottom: number }): boolean {
  return point.x >= rect.left && point.x <= rect.right && point.y >= rect.top && point.y <= rect.bottom;
}

// The drag image: up to three turned cards of thumbnails and a count badge.
export const dragCanvas = 128;
export const dragCard = 88;
export const dragCardRadius = 8;
export const dragInset = 3;
export const dragPhotoRadius = 5;
export const dragRotations = [0, -0.1, 0.1] as const;
export const dragBadge = { x: 112, y: 16, radius: 14, fill: "#171717", font: "600 13px sans-serif", colour: "#fff" };
// The shell scales drag images itself on this system: drawn at ratio 1.
export const dragImageRatio = 1;

export interface CardStep {
  // Index into the thumbnails handed in.
  thumbnail: number;
  rotation: number;
}

export interface DragImagePlan {
  // Drawn in this order: the last card first, so the first lies on top.
  cards: CardStep[];
  badge: string | null;
}

/** What the drag image shows for the thumbnails of the first three dragged
 * photos (null where a photo has none) and the number dragged; null when
 * there is nothing to draw (the image is then empty). */
export function dragImagePlan(thumbnails: readonly (string | null)[], count: number): DragImagePlan | null {
  const placed: CardStep[] = [];
  thumbnails.slice(0, 3).forEach((thumbnail, index) => {
    if (thumbnail === null) return;
    placed.push({ thumbnail: index, rotation: dragRotations[placed.length] ?? 0 });
  });
  if (placed.length === 0) return null;
  return { cards: placed.reverse(), badge: count > 1 ? (count > 99 ? "99+" : String(count)) : null };
}

/** The centred square crop of an image, as source x, y and edge. */
export function squareCrop(width: number, height: number): { x: number; y: number; edge: number } {
  const edge = Math.min(width, height);
  return { x: (width - edge) / 2, y: (height - edge) / 2, edge };
}

function roundedRect(context: CanvasRenderingContext2D, x: number, y: number, edge: number, radius: number): void {
  context.beginPath();
  context.moveTo(x + radius, y);
  context.arcTo(x + edge, y, x + edge, y + edge, radius);
  context.arcTo(x + edge, y + edge, x, y + edge, radius);
  context.arcTo(x, y + edge, x, y, radius);
  context.arcTo(x, y, x + edge, y, radius);
  context.closePath();
}

export type DrawableImage = CanvasImageSource & { width: number; height: number };

/** Draws a plan on a 2D context already scaled to CSS pixels. */
export function drawDragImage(context: CanvasRenderingContext2D, plan: DragImagePlan, images: readonly DrawableImage[]): void {
  const centre = dragCanvas / 2;
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = "high";
  for (const card of plan.cards) {
    const image = images[card.thumbnail];
    context.save();
    context.translate(centre, centre);
    context.rotate(card.rotation);
    context.shadowColor = "rgba(0, 0, 0, 0.4)";
    context.shadowBlur = 6;
    context.fillStyle = "#fff";
    roundedRect(context, -dragCard / 2, -dragCard / 2, dragCard, dragCardRadius);
    context.fill();
    context.shadowColor = "transparent";
    context.shadowBlur = 0;
    if (image !== undefined) {
      const inner = dragCard - 2 * dragInset;
      roundedRect(context, -inner / 2, -inner / 2, inner, dragPhotoRadius);
      context.clip();
      const crop = squareCrop(image.width, image.height);
      context.drawImage(image, crop.x, crop.y, crop.edge, crop.edge, -inner / 2, -inner / 2, inner, inner);
    }
    context.restore();
  }
  if (plan.badge !== null) {
    context.beginPath();
    context.arc(dragBadge.x, dragBadge.y, dragBadge.radius, 0, 2 * Math.PI);
    context.fillStyle = dragBadge.fill;
    context.fill();
    context.fillStyle = dragBadge.colour;
    context.font = dragBadge.font;
    context.textAlign = "center";
    context.textBaseline = "middle";
    context.fillText(plan.badge, dragBadge.x, dragBadge.y);
  }
}
