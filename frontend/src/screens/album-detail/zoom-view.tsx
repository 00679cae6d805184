// The viewer's zoom-and-pan view: the wheel zooms around the pointer, a drag
// pans, a double click zooms in at the pointer or back to the whole content,
// and the parent drives it through a handle (buttons, keys, the slider). The
// transform is written to the content's style directly, not through a render
// per frame; every change reports the scale.
import { useEffect, useImperativeHandle, useRef, type ReactNode, type Ref } from "react";
import { between, bounded, centred, easeOut, stepped, unzoomed, zoomedAt, type ZoomLimits, type ZoomState } from "./zoom";

export interface ZoomHandle {
  zoomIn(step: number, ms: number): void;
  zoomOut(step: number, ms: number): void;
  reset(ms: number): void;
  // At once, around the view's centre.
  zoomTo(scale: number): void;
  // Centres the content again at its current scale (the view's size changed).
  centre(): void;
}

// The scale a double click zooms the whole content to.
export const doubleClickScale = 2;
// The wheel's zoom: the scale is multiplied by e to (-deltaY × this).
const wheelRate = 0.002;

export function ZoomView(props: {
  ref?: Ref<ZoomHandle>;
  limits: ZoomLimits;
  onScale: (scale: number) => void;
  children: ReactNode;
}): React.JSX.Element {
  const view = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const state = useRef<ZoomState>(unzoomed);
  const animation = useRef(0);
  const { limits } = props;
  const onScale = useRef(props.onScale);
  onScale.current = props.onScale;

  const size = () => ({ width: view.current?.clientWidth ?? 0, height: view.current?.clientHeight ?? 0 });
  const apply = (next: ZoomState) => {
    const scaleChanged = next.scale !== state.current.scale;
    state.current = next;
    if (content.current !== null) content.current.style.transform = `translate(${next.x}px, ${next.y}px) scale(${next.scale})`;
    if (scaleChanged) onScale.current(next.scale);
  };
  const stop = () => {
    cancelAnimationFrame(animation.current);
    animation.current = 0;
  };
  const animate = (target: ZoomState, ms: number) => {
    stop();
    if (ms <= 0) return apply(target);
    const from = state.current;
    const start = performance.now();
    const frame = (now: number) => {
      const progress = Math.min(1, (now - start) / ms);
      apply(progress < 1 ? between(from, target, easeOut(progress)) : target);
      animation.current = progress < 1 ? requestAnimationFrame(frame) : 0;
    };
    animation.current = requestAnimationFrame(frame);
  };
  const zoomAtCentre = (scale: number, ms: number) => {
    const { width, height } = size();
    animate(zoomedAt(state.current, scale, width / 2, height / 2, width, height, limits), ms);
  };

  useImperativeHandle(props.ref, () => ({
    zoomIn: (step, ms) => zoomAtCentre(stepped(state.current.scale, step), ms),
    zoomOut: (step, ms) => zoomAtCentre(stepped(state.current.scale, -step), ms),
    reset: (ms) => animate(unzoomed, ms),
    zoomTo: (scale) => zoomAtCentre(scale, 0),
    centre: () => {
      const { width, height } = size();
      animate(centred(state.current.scale, width, height, limits), 0);
    },
  }));

  // The wheel must not scroll anything behind: a listener that may cancel.
  useEffect(() => {
    const node = view.current;
    if (node === null) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      stop();
      const box = node.getBoundingClientRect();
      const scale = state.current.scale * Math.exp(-event.deltaY * wheelRate);
      apply(zoomedAt(state.current, scale, event.clientX - box.left, event.clientY - box.top, box.width, box.height, limits));
    };
    node.addEventListener("wheel", onWheel, { passive: false });
    return () => {
      node.removeEventListener("wheel", onWheel);
      stop();
    };
  }, [limits]);

  const drag = useRef<{ pointer: number; x: number; y: number } | null>(null);
  return (
    <div
      ref={view}
      data-testid="zoom-view"
      className="relative size-full touch-none select-none overflow-hidden"
      onPointerDown={(event) => {
        if (event.button !== 0) return;
        stop();
        drag.current = { pointer: event.pointerId, x: event.clientX, y: event.clientY };
        event.currentTarget.setPointerCapture?.(event.pointerId);
      }}
      onPointerMove={(event) => {
        const from = drag.current;
        if (from === null || from.pointer !== event.pointerId) return;
        const { width, height } = size();
        const moved = { ...state.current, x: state.current.x + event.clientX - from.x, y: state.current.y + event.clientY - from.y };
        drag.current = { ...from, x: event.clientX, y: event.clientY };
        apply(bounded(moved, width, height, limits));
      }}
      onPointerUp={() => (drag.current = null)}
      onPointerCancel={() => (drag.current = null)}
      onDoubleClick={(event) => {
        if (state.current.scale > limits.min) return animate(unzoomed, 200);
        const box = event.currentTarget.getBoundingClientRect();
        animate(
          zoomedAt(state.current, doubleClickScale, event.clientX - box.left, event.clientY - box.top, box.width, box.height, limits),
          200,
        );
      }}
    >
      <div ref={content} className="size-full origin-top-left [&_img]:pointer-events-none">
        {props.children}
      </div>
    </div>
  );
}
