import { beforeEach, describe, expect, it, vi } from 'vitest';
import { renderHook } from '../../testing/mount.js';
import { fakeAnimationFrames } from '../../testing/fakeFrames.js';

vi.mock('../../lib/ipc.js', () => ({ subscribeEvent: vi.fn() }));
const { subscribeEvent } = await import('../../lib/ipc.js');
const { useScanProgress } = await import('./useScanProgress.js');

let frames;
let emit;
let unsubscribe;

beforeEach(() => {
  frames = fakeAnimationFrames();
  unsubscribe = vi.fn();
  subscribeEvent.mockReset();
  subscribeEvent.mockImplementation((event, handler) => {
    emit = handler;
    return unsubscribe;
  });
});

function runFrames() {
  frames.run(0);
}

describe('useScanProgress', () => {
  it('starts with the preparing text and applies only the newest event per frame', () => {
    const h = renderHook(() => useScanProgress(true));
    expect(subscribeEvent).toHaveBeenCalledWith('scan_progress', expect.any(Function));
    expect(h.result.current).toEqual({ foundBytes: 0, currentTarget: '正在准备扫描...', isScanning: true, isComplete: false });
    emit({ current_path: 'C:\\a', phase: '', found_bytes: 10, is_complete: false });
    emit({ current_path: 'C:\\b', phase: '', found_bytes: 20, is_complete: false });
    emit({ current_path: '缓存', phase: '正在扫描缓存', found_bytes: 30, is_complete: false });
    expect(frames.size).toBe(1);
    runFrames();
    expect(h.result.current).toEqual({ foundBytes: 30, currentTarget: '正在扫描缓存', isScanning: true, isComplete: false });
    emit({ current_path: 'C:\\z', phase: '', found_bytes: 40, is_complete: true });
    runFrames();
    expect(h.result.current).toEqual({ foundBytes: 40, currentTarget: 'C:\\z', isScanning: false, isComplete: true });
    h.unmount();
    expect(unsubscribe).toHaveBeenCalledTimes(1);
  });

  it('drops a pending event and its frame on unmount', () => {
    const h = renderHook(() => useScanProgress(true));
    emit({ current_path: 'C:\\a', found_bytes: 10 });
    expect(frames.size).toBe(1);
    h.unmount();
    expect(frames.size).toBe(0);
    expect(unsubscribe).toHaveBeenCalledTimes(1);
  });

  it('does not subscribe while disabled', () => {
    const h = renderHook(() => useScanProgress(false));
    expect(subscribeEvent).not.toHaveBeenCalled();
    h.unmount();
  });
});
