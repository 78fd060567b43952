import { beforeEach, describe, expect, it } from 'vitest';
import { renderHook } from '../testing/mount.js';
import { fakeAnimationFrames } from '../testing/fakeFrames.js';
import { useCountUp } from './useCountUp.js';

let frames;

beforeEach(() => {
  frames = fakeAnimationFrames();
});

function frameAt(time) {
  frames.run(time);
}

describe('useCountUp', () => {
  it('eases from the shown value to the target; the first frame is the start', () => {
    const h = renderHook(({ t }) => useCountUp(t, 1000), { t: 100 });
    expect(h.result.current).toBe(0);
    frameAt(5000);
    expect(h.result.current).toBe(0);
    frameAt(5500);
    expect(h.result.current).toBe(75);
    frameAt(6000);
    expect(h.result.current).toBe(100);
    expect(frames.size).toBe(0);
    h.unmount();
  });

  it('starts a new target from the value shown at that moment', () => {
    const h = renderHook(({ t }) => useCountUp(t, 1000), { t: 100 });
    frameAt(0);
    frameAt(500);
    h.rerender({ t: 175 });
    frameAt(1000);
    expect(h.result.current).toBe(75);
    frameAt(2000);
    expect(h.result.current).toBe(175);
    h.unmount();
  });

  it('shows a target equal to the reached value at once and formats it', () => {
    const h = renderHook(({ t }) => useCountUp(t, 200, undefined, (v) => `${v} B`), { t: 0 });
    expect(h.result.current).toBe('0 B');
    expect(frames.size).toBe(0);
    h.unmount();
  });

  it('cancels its frame on unmount', () => {
    const h = renderHook(({ t }) => useCountUp(t), { t: 10 });
    expect(frames.size).toBe(1);
    h.unmount();
    expect(frames.size).toBe(0);
  });
});
