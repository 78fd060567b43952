import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { renderHook } from '../testing/mount.js';
import { useViewTransition } from './useViewTransition.js';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const advance = (ms) => act(() => vi.advanceTimersByTime(ms));

describe('useViewTransition', () => {
  it('shows the first key at once without animation', () => {
    const h = renderHook(({ k }) => useViewTransition(k), { k: 'RESULT' });
    expect(h.result.current).toEqual({ key: 'RESULT', stage: 'idle' });
    h.unmount();
  });

  it('plays the exit for 250 ms, then shows the new key entering', () => {
    const h = renderHook(({ k }) => useViewTransition(k), { k: 'IDLE' });
    h.rerender({ k: 'SCANNING' });
    expect(h.result.current).toEqual({ key: 'IDLE', stage: 'exit' });
    advance(249);
    expect(h.result.current.key).toBe('IDLE');
    advance(1);
    expect(h.result.current).toEqual({ key: 'SCANNING', stage: 'enter' });
    h.unmount();
  });

  it('replaces a pending switch by the newest key', () => {
    const h = renderHook(({ k }) => useViewTransition(k), { k: 'IDLE' });
    h.rerender({ k: 'SCANNING' });
    advance(200);
    h.rerender({ k: 'RESULT' });
    advance(200);
    expect(h.result.current).toEqual({ key: 'IDLE', stage: 'exit' });
    advance(50);
    expect(h.result.current).toEqual({ key: 'RESULT', stage: 'enter' });
    advance(1000);
    expect(h.result.current.key).toBe('RESULT');
    h.unmount();
  });

  it('does nothing when the key stays the same', () => {
    const h = renderHook(({ k }) => useViewTransition(k), { k: 'IDLE' });
    h.rerender({ k: 'IDLE' });
    advance(300);
    expect(h.result.current).toEqual({ key: 'IDLE', stage: 'idle' });
    h.unmount();
  });
});
