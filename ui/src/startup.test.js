import { describe, it, expect, vi } from 'vitest';
import { isBlockedKey, showWindowWhenPainted } from './startup.js';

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
  it('shows the window only inside the second animation frame', async () => {
    const show = vi.fn(() => Promise.resolve());
    globalThis.window = { __VELMORA__: { window: { show } } };
    const frames = [];
    const raf = (cb) => frames.push(cb);
    showWindowWhenPainted(raf);
    expect(frames).toHaveLength(1);
    frames.shift()();
    expect(show).not.toHaveBeenCalled();
    expect(frames).toHaveLength(1);
    frames.shift()();
    expect(show).toHaveBeenCalledTimes(1);
    delete globalThis.window;
  });
});
