import { useEffect, useRef, useState } from 'preact/hooks';

export const VIEW_SWITCH_MS = 250;

// Keeps the displayed view key one step behind the computed one: on a change
// the displayed view exits, and the new key is displayed (entering) 250 ms
// later. A newer change within that time replaces the pending switch.
export function useViewTransition(key, initialKey = 'IDLE') {
  const [shown, setShown] = useState({ key: initialKey, stage: 'idle' });
  const first = useRef(true);
  const timer = useRef(null);
  const displayed = useRef(initialKey);

  useEffect(() => {
    if (first.current) {
      first.current = false;
      if (key !== displayed.current) {
        displayed.current = key;
        setShown({ key, stage: 'idle' });
      }
      return;
    }
    if (timer.current === null && key === displayed.current) return;
    if (timer.current !== null) clearTimeout(timer.current);
    setShown((s) => (s.stage === 'exit' ? s : { key: s.key, stage: 'exit' }));
    timer.current = setTimeout(() => {
      timer.current = null;
      displayed.current = key;
      setShown({ key, stage: 'enter' });
    }, VIEW_SWITCH_MS);
  }, [key]);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  return shown;
}
