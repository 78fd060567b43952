import { useEffect } from 'preact/hooks';
import { invokeCommand } from '../lib/ipc.js';

export const AUTO_UPDATE_DELAY_MS = 3000;

// 3 s after mount: check, and when a newer version exists and the page is still
// mounted, download and install it at once, without asking. Failures are silent.
export function useAutoUpdate() {
  useEffect(() => {
    let mounted = true;
    const timer = setTimeout(async () => {
      try {
        const info = await invokeCommand('check_update');
        if (mounted && info && info.available) await invokeCommand('download_and_install_update');
      } catch {
        // the automatic update stays silent
      }
    }, AUTO_UPDATE_DELAY_MS);
    return () => {
      mounted = false;
      clearTimeout(timer);
    };
  }, []);
}
