import { vi } from 'vitest';
import { act } from 'preact/test-utils';

// Replaces requestAnimationFrame/cancelAnimationFrame with a queue the test runs by hand.
// `size` is the number of frames waiting; `run(time)` runs them all inside act().
export function fakeAnimationFrames() {
  const pending = new Map();
  let next = 1;
  vi.stubGlobal('requestAnimationFrame', (cb) => {
    pending.set(next, cb);
    return next++;
  });
  vi.stubGlobal('cancelAnimationFrame', (id) => pending.delete(id));
  return {
    get size() {
      return pending.size;
    },
    run(time) {
      act(() => {
        const cbs = [...pending.values()];
        pending.clear();
        for (const cb of cbs) cb(time);
      });
    },
  };
}
