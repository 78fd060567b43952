import { useEffect, useRef, useState } from 'preact/hooks';

export const easeOutQuad = (t) => t * (2 - t);

// Animates the shown number towards `target` over `duration` ms, starting from
// whatever value is shown when the target changes (0 at first).
export function useCountUp(target, duration = 1200, easing = easeOutQuad, formatter) {
  const [value, setValue] = useState(0);
  const shown = useRef(0);
  const frame = useRef(0);

  useEffect(() => {
    if (frame.current) cancelAnimationFrame(frame.current);
    frame.current = 0;
    const from = shown.current;
    if (target === from || !(duration > 0)) {
      shown.current = target;
      setValue(target);
      return undefined;
    }
    let startTime = null;
    const step = (now) => {
      if (startTime === null) startTime = now;
      const t = Math.min(1, (now - startTime) / duration);
      const v = t >= 1 ? target : from + (target - from) * easing(t);
      shown.current = v;
      setValue(v);
      frame.current = t < 1 ? requestAnimationFrame(step) : 0;
    };
    frame.current = requestAnimationFrame(step);
    return () => {
      if (frame.current) cancelAnimationFrame(frame.current);
      frame.current = 0;
    };
  }, [target, duration]);

  return formatter ? formatter(value) : value;
}
