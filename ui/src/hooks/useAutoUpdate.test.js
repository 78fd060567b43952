import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { renderHook } from '../testing/mount.js';

vi.mock('../lib/ipc.js', () => ({ invokeCommand: vi.fn() }));
const { invokeCommand } = await import('../lib/ipc.js');
const { useAutoUpdate } = await import('./useAutoUpdate.js');

const NEWER = { available: true, currentVersion: '1.1.0', latestVersion: '1.2.0' };

async function advance(ms) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  invokeCommand.mockReset();
});
afterEach(() => vi.useRealTimers());

describe('useAutoUpdate', () => {
  it('checks 3 s after mount and installs a newer version at once', async () => {
    invokeCommand.mockResolvedValueOnce(NEWER).mockResolvedValueOnce(null);
    const h = renderHook(() => useAutoUpdate());
    await advance(2999);
    expect(invokeCommand).not.toHaveBeenCalled();
    await advance(1);
    expect(invokeCommand.mock.calls).toEqual([['check_update'], ['download_and_install_update']]);
    h.unmount();
  });

  it.each([
    ['nothing newer', () => Promise.resolve({ available: false })],
    ['a failed check', () => Promise.reject(new Error('offline'))],
    ['no answer', () => Promise.resolve(null)],
  ])('does nothing more after %s', async (_what, answer) => {
    invokeCommand.mockImplementationOnce(answer);
    const h = renderHook(() => useAutoUpdate());
    await advance(3000);
    expect(invokeCommand.mock.calls).toEqual([['check_update']]);
    h.unmount();
  });

  it('swallows a failed install', async () => {
    invokeCommand.mockResolvedValueOnce(NEWER).mockRejectedValueOnce(new Error('下载或安装更新失败：x'));
    const h = renderHook(() => useAutoUpdate());
    await advance(3000);
    expect(invokeCommand).toHaveBeenCalledTimes(2);
    h.unmount();
  });

  it('does nothing when unmounted before 3 s, and installs nothing after an unmount mid-check', async () => {
    const early = renderHook(() => useAutoUpdate());
    await advance(1000);
    early.unmount();
    await advance(5000);
    expect(invokeCommand).not.toHaveBeenCalled();

    let answer;
    invokeCommand.mockReturnValueOnce(new Promise((ok) => (answer = ok)));
    const late = renderHook(() => useAutoUpdate());
    await advance(3000);
    late.unmount();
    await act(async () => answer(NEWER));
    expect(invokeCommand.mock.calls).toEqual([['check_update']]);
  });
});
