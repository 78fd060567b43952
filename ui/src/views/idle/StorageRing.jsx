import { useEffect, useRef, useState } from 'preact/hooks';
import { colors } from '../../lib/theme.js';
import './StorageRing.css';

const SIZE = 160;
const STROKE = 12;
const RADIUS = (SIZE - STROKE) / 2;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;
const GROW_MS = 800;

const easeOut = (t) => 1 - (1 - t) * (1 - t);

// Ring of free space: grows from 0 to `percent` whenever the percent changes.
export function StorageRing({ percent = 0, color = colors.safe, freeGb = 0 }) {
  const [shown, setShown] = useState(0);
  const frame = useRef(0);

  useEffect(() => {
    const target = Math.min(100, Math.max(0, Number.isFinite(percent) ? percent : 0));
    let start = null;
    const step = (now) => {
      if (start === null) start = now;
      const t = Math.min(1, (now - start) / GROW_MS);
      setShown(target * easeOut(t));
      frame.current = t < 1 ? requestAnimationFrame(step) : 0;
    };
    setShown(0);
    frame.current = requestAnimationFrame(step);
    return () => {
      if (frame.current) cancelAnimationFrame(frame.current);
      frame.current = 0;
    };
  }, [percent]);

  const visible = (shown / 100) * CIRCUMFERENCE;
  const gb = Number.isFinite(freeGb) ? freeGb : 0;
  return (
    <div class="storage-ring" style={{ width: `${SIZE}px`, height: `${SIZE}px` }}>
      <svg width={SIZE} height={SIZE} viewBox={`0 0 ${SIZE} ${SIZE}`} aria-hidden="true">
        <circle cx={SIZE / 2} cy={SIZE / 2} r={RADIUS} fill="none" stroke={colors.border} stroke-width={STROKE} />
        <circle
          class="storage-ring-arc"
          cx={SIZE / 2}
          cy={SIZE / 2}
          r={RADIUS}
          fill="none"
          stroke={color}
          stroke-width={STROKE}
          stroke-linecap="round"
          stroke-dasharray={`${visible} ${CIRCUMFERENCE}`}
          transform={`rotate(-90 ${SIZE / 2} ${SIZE / 2})`}
          opacity={visible > 0 ? 1 : 0}
        />
      </svg>
      <div class="storage-ring-center">
        <span class="storage-ring-value">{gb.toFixed(1)}</span>
        <span class="storage-ring-unit">GB 可用</span>
      </div>
    </div>
  );
}
