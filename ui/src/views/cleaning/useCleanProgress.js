import { useEffect, useRef, useState } from 'preact/hooks';
import { followLatestPerFrame } from '../../lib/latestPerFrame.js';

function num(v) {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

// Follows "clean_progress": the newest event is applied at most once per
// animation frame. `lastEventAt` holds the time (Date.now()) of the last
// event, for the watchdog; the view stamps it for its other events too.
export function useCleanProgress(enabled = true) {
  const [progress, setProgress] = useState({ percent: 0, freedBytes: 0, currentItem: '', isRunning: enabled });
  const lastEventAt = useRef(Date.now());

  useEffect(() => {
    if (!enabled) return undefined;
    return followLatestPerFrame(
      'clean_progress',
      (e) =>
        setProgress((p) => ({
          percent: num(e.percent),
          freedBytes: num(e.freed_bytes),
          currentItem: typeof e.current_item === 'string' ? e.current_item : '',
          isRunning: e.finished === true ? false : p.isRunning,
        })),
      () => {
        lastEventAt.current = Date.now();
      },
    );
  }, [enabled]);

  return { ...progress, lastEventAt };
}
