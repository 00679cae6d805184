import { useEffect, useState } from "react";

// False until the frame that first showed the calling component is on the
// screen: the frame callback of the next frame runs only after it (in a
// window that draws no frames, a hidden one, a moment later instead). What the
// first frame does not show (the entries below a long list's fold, the
// machinery of a closed menu) waits for it, so the start costs less.
export function usePastFirstFrame(): boolean {
  const [past, setPast] = useState(false);
  useEffect(() => {
    const done = () => setPast(true);
    const timer = setTimeout(done, 250);
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        clearTimeout(timer);
        done();
      });
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, []);
  return past;
}
