import { describe, it, expect, vi } from 'vitest';
import { SHOW_FALLBACK_MS, isBlockedKey, showWindowWhenPainted } from './startup.js';

describe('isBlockedKey', () => {
  it.each([
    [{ key: 'F5' }, true],
    [{ key: 'F12' }, true],
    [{ key: 'r', ctrlKey: true }, true],
    [{ key: 'R', ctrlKey: true }, true],
    [{ key: 's', ctrlKey: true }, true],
    [{ key: 'u', ctrlKey: true }, true],
    [{ key: 'p', ctrlKey: true }, true],
    [{ key: 'w', ctrlKey: true }, true],
    [{ key: 'I', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'J', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'C', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'R', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'c', ctrlKey: true }, false],
    [{ key: 'a', ctrlKey: true }, false],
    [{ key: 'i', ctrlKey: true }, false],
    [{ key: 'r' }, false],
    [{ key: 'F4' }, false],
    [{ key: 'Enter' }, false],
  ])('%o -> %s', (e, blocked) => {
    expect(isBlockedKey({ ctrlKey: false, shiftKey: false, ...e })).toBe(blocked);
  });
});

describe('showWindowWhenPainted', () => {
  function setup() {
    const show = vi.fn(() => Promise.resolve());
    window.__VELMORA__ = { window: { show } };
    const frames = [];
    const timers = [];
    showWindowWhenPainted(
      (cb) => frames.push(cb),
      (cb, ms) => timers.push({ cb, ms }),
    );
    return { show, frames, timers };
  }

  it('shows the window inside the second animation frame, once', () => {
    const { show, frames, timers } = setup();
    expect(frames).toHaveLength(1);
    frames.shift()();
    expect(show).not.toHaveBeenCalled();
    frames.shift()();
    expect(show).toHaveBeenCalledTimes(1);
    timers[0].cb();
    expect(show).toHaveBeenCalledTimes(1);
    delete window.__VELMORA__;
  });

  it('still shows the window when no animation frame comes', () => {
    const { show, frames, timers } = setup();
    expect(timers.map((t) => t.ms)).toEqual([SHOW_FALLBACK_MS]);
    timers[0].cb();
    expect(show).toHaveBeenCalledTimes(1);
    frames.shift()();
    frames.shift()();
    expect(show).toHaveBeenCalledTimes(1);
    delete window.__VELMORA__;
  });
});
