// The viewer's zoom and pan as plain numbers: the content fills the view at
// scale 1 and is drawn at translate(x, y) scale(scale) from its top left
// corner; it never leaves a gap at an edge of the view.

export interface ZoomState {
  x: number;
  y: number;
  scale: number;
}

export interface ZoomLimits {
  min: number;
  max: number;
}

export const unzoomed: ZoomState = { x: 0, y: 0, scale: 1 };

// Keeps the scale within the limits and the content over the whole view.
export function bounded(state: ZoomState, width: number, height: number, limits: ZoomLimits): ZoomState {
  const scale = Math.min(limits.max, Math.max(limits.min, state.scale));
  const clamp = (value: number, extent: number) => {
    const lowest = extent - extent * scale;
    // Smaller than the view (a minimum under 1): centred.
    if (lowest > 0) return lowest / 2;
    return Math.min(0, Math.max(lowest, value));
  };
  return { x: clamp(state.x, width), y: clamp(state.y, height), scale };
}

// Zooms to `scale` keeping the content's point under (px, py) (view
// coordinates) where it is.
export function zoomedAt(
  state: ZoomState,
  scale: number,
  px: number,
  py: number,
  width: number,
  height: number,
  limits: ZoomLimits,
): ZoomState {
  const target = Math.min(limits.max, Math.max(limits.min, scale));
  const ratio = target / state.scale;
  return bounded({ x: px - (px - state.x) * ratio, y: py - (py - state.y) * ratio, scale: target }, width, height, limits);
}

// The content at `scale` with its centre at the view's centre.
export function centred(scale: number, width: number, height: number, limits: ZoomLimits): ZoomState {
  return bounded({ x: (width - width * scale) / 2, y: (height - height * scale) / 2, scale }, width, height, limits);
}

// A zoom button's step: the scale multiplied by e to the step (zooming in
// and out by one step each lands where it started).
export function stepped(scale: number, step: number): number {
  return scale * Math.exp(step);
}

export const easeOut = (t: number): number => t * (2 - t);

// The state `progress` (0 to 1, eased) of the way from one state to another.
export function between(from: ZoomState, to: ZoomState, progress: number): ZoomState {
  const at = (a: number, b: number) => a + (b - a) * progress;
  return { x: at(from.x, to.x), y: at(from.y, to.y), scale: at(from.scale, to.scale) };
}
