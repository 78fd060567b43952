import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { ToastHost, toast } from './Toast.jsx';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('toasts', () => {
  it('does nothing before the host exists', () => {
    expect(() => toast('无人接收')).not.toThrow();
  });

  it('stacks toasts, fades them after their duration and removes them 200 ms later', () => {
    const root = document.createElement('div');
    act(() => render(<ToastHost />, root));
    act(() => {
      toast('第一条');
      toast('第二条', 1000);
    });
    const texts = () => [...root.querySelectorAll('.toast')].map((t) => t.textContent);
    expect(texts()).toEqual(['第一条', '第二条']);
    act(() => vi.advanceTimersByTime(1000));
    expect(root.querySelectorAll('.toast-exit')).toHaveLength(1);
    act(() => vi.advanceTimersByTime(200));
    expect(texts()).toEqual(['第一条']);
    act(() => vi.advanceTimersByTime(1799));
    expect(root.querySelector('.toast-exit')).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(root.querySelector('.toast-exit')).not.toBeNull();
    act(() => vi.advanceTimersByTime(200));
    expect(texts()).toEqual([]);
    act(() => render(null, root));
  });

  it('clears its timers on unmount', () => {
    const root = document.createElement('div');
    act(() => render(<ToastHost />, root));
    act(() => toast('x'));
    act(() => render(null, root));
    expect(vi.getTimerCount()).toBe(0);
    expect(() => toast('after')).not.toThrow();
  });
});
