import { useEffect, useState } from 'preact/hooks';
import { followLatestPerFrame } from '../../lib/latestPerFrame.js';
import { PREPARING_TEXT, progressText } from './model.js';

function bytesOf(v) {
  return typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0;
}

// Follows "scan_progress": applies only the newest event, at most once per frame.
export function useScanProgress(enabled = true) {
  const [progress, setProgress] = useState({
    foundBytes: 0,
    currentTarget: PREPARING_TEXT,
    isScanning: enabled,
    isComplete: false,
  });

  useEffect(() => {
    if (!enabled) return undefined;
    setProgress({ foundBytes: 0, currentTarget: PREPARING_TEXT, isScanning: true, isComplete: false });
    return followLatestPerFrame('scan_progress', (e) => {
      const done = e.is_complete === true;
      setProgress((p) => ({
        foundBytes: bytesOf(e.found_bytes),
        currentTarget: progressText(e),
        isScanning: done ? false : p.isScanning,
        isComplete: done ? true : p.isComplete,
      }));
    });
  }, [enabled]);

  return progress;
}
