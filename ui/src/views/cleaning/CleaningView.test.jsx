import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { fakeAnimationFrames } from '../../testing/fakeFrames.js';
import { deferred } from '../../testing/deferred.js';

vi.mock('../../lib/ipc.js', () => ({ invokeCommand: vi.fn(), subscribeEvent: vi.fn() }));
vi.mock('../../components/Toast.jsx', () => ({ toast: vi.fn() }));
const { invokeCommand, subscribeEvent } = await import('../../lib/ipc.js');
const { toast } = await import('../../components/Toast.jsx');
const { reduceUiState } = await import('../../state/uiState.js');
const { CleaningView } = await import('./CleaningView.jsx');

const SCAN = {
  session_id: 's',
  categories: [
    { id: 'system_temp', risk_level: 'safe', total_bytes: 30, items: [{ path: 'C:\\Windows\\Temp', size_bytes: 30, rule_id: 'windows_temp' }] },
  ],
};
const TARGETS = [{ path: 'C:\\Windows\\Temp', sizeBytes: 30, category: 'system_temp', ruleId: 'windows_temp' }];
const MIN = 60 * 1000;

let frames;
let root;
let state;
let actions;
let calls;
let emitters;

// The view under the real reducer, so that its dispatches show on screen.
function dispatch(action) {
  actions.push(action);
  state = reduceUiState(state, action);
  act(() => render(<CleaningView state={state} dispatch={dispatch} />, root));
}

beforeEach(() => {
  vi.useFakeTimers();
  frames = fakeAnimationFrames();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  calls = [];
  actions = [];
  emitters = {};
  invokeCommand.mockReset();
  invokeCommand.mockImplementation((cmd, args) => {
    const d = deferred();
    calls.push({ cmd, args, ...d });
    return d.promise;
  });
  subscribeEvent.mockReset();
  subscribeEvent.mockImplementation((event, handler) => {
    emitters[event] = handler;
    return () => {
      if (emitters[event] === handler) delete emitters[event];
    };
  });
  toast.mockReset();
  state = { phase: 'CLEANING', scanResult: SCAN, selectedPaths: ['C:\\Windows\\Temp'], cleanError: null, cleanReport: null, selectedDrive: 'D:' };
  root = document.createElement('div');
  document.body.appendChild(root);
  act(() => render(<CleaningView state={state} dispatch={dispatch} />, root));
});

afterEach(() => {
  act(() => render(null, root));
  vi.useRealTimers();
});

const $ = (sel) => root.querySelector(sel);
const text = (sel) => $(sel)?.textContent;
const advance = (ms) => act(() => vi.advanceTimersByTime(ms));
const settle = async () => act(async () => {
  await vi.advanceTimersByTimeAsync(0);
});
const progress = (p) => act(() => emitters.clean_progress(p));
const fails = () => actions.filter((a) => a.type === 'CLEAN_FAIL');

describe('CleaningView', () => {
  it('sends the targets, follows the newest progress per frame and completes with the report', async () => {
    expect(calls.map((c) => [c.cmd, c.args])).toEqual([['execute_clean', { targets: TARGETS }]]);
    expect(console.log).toHaveBeenCalledWith('[PERF] clean:invoke-start {"targets":1}');
    expect(text('.cleaning-current')).toBe('正在准备清理...');
    progress({ percent: 10, freed_bytes: 1024, current_item: 'C:\\Windows\\Temp\\a.tmp', finished: false });
    progress({ percent: 42.4, freed_bytes: 2048, current_item: 'C:\\Windows\\Temp\\b.tmp', finished: false });
    expect(frames.size).toBe(1);
    frames.run(0);
    expect(text('.cleaning-percent')).toBe('42%');
    expect(text('.cleaning-current')).toBe('C:\\Windows\\Temp\\b.tmp');
    // The freed bytes count up over 200 ms from the first frame after the change.
    frames.run(100);
    frames.run(300);
    expect(text('.cleaning-freed')).toBe('2.0 KB');
    act(() => emitters.deep_clean_progress({ phase: '正在清理组件存储' }));
    expect(text('.cleaning-current')).toBe('正在清理组件存储');

    // The final event before the report holds the view at 100 %.
    progress({ percent: 100, freed_bytes: 4096, current_item: '', finished: true });
    frames.run(500);
    expect(text('.cleaning-percent')).toBe('100%');
    expect(state.phase).toBe('CLEANING');
    const report = { freed_bytes: 4096, skipped: [] };
    calls[0].resolve(report);
    await settle();
    expect(actions.at(-1)).toEqual({ type: 'CLEAN_COMPLETE', payload: { report } });
    expect(console.log).toHaveBeenCalledWith(expect.stringMatching(/^\[PERF\] clean:invoke-total 耗时 \d+ms$/));
    expect(console.log).toHaveBeenCalledWith('[PERF] clean:view-complete');
  });

  it('shows a failure with its text, and a retry sends the same targets again', async () => {
    calls[0].reject(new Error('已有清理任务正在进行中，请等待完成后重试'));
    await settle();
    expect(toast).toHaveBeenCalledWith('已有清理任务正在进行中，请等待完成后重试');
    expect(text('.cleaning-title')).toBe('清理未能完成');
    expect(text('.cleaning-error')).toBe('已有清理任务正在进行中，请等待完成后重试');
    act(() => $('.cleaning-retry').click());
    expect(actions.at(-1)).toEqual({ type: 'CLEAN_RETRY' });
    expect(calls.map((c) => c.args)).toEqual([{ targets: TARGETS }, { targets: TARGETS }]);
    expect($('.cleaning-failed')).toBeNull();
    calls[1].reject(new Error(''));
    await settle();
    expect(fails().at(-1).payload.error).toBe('清理未能完成，请重试');
  });

  it('offers the way home beside the retry, and drops what the abandoned call says later', async () => {
    // An empty choice fails the same way on every retry; the user must not be held there.
    calls[0].reject(new Error('清理目标列表为空，请先执行扫描'));
    await settle();
    expect([...root.querySelectorAll('.cleaning-actions button')].map((b) => b.textContent)).toEqual(['返回首页', '重试']);
    act(() => $('.cleaning-retry').click());
    calls[1].reject(new Error('清理目标列表为空，请先执行扫描'));
    await settle();
    toast.mockClear();
    act(() => $('.cleaning-home').click());
    expect(actions.at(-1)).toEqual({ type: 'EXIT' });
    expect(state).toMatchObject({ phase: 'IDLE', scanResult: null, selectedPaths: null, cleanError: null, selectedDrive: 'D:' });
    // Still on screen while it leaves: late answers and the watchdog change nothing.
    const before = actions.length;
    calls[1].resolve({ freed_bytes: 1, skipped: [] });
    calls[0].reject(new Error('late'));
    await settle();
    advance(30 * MIN);
    expect(actions.length).toBe(before);
    expect(toast).not.toHaveBeenCalled();
    expect(calls).toHaveLength(2);
  });

  it('gives up after more than five minutes of silence, at the next check', async () => {
    advance(5 * MIN);
    expect(fails()).toEqual([]);
    advance(15000 - 1);
    expect(fails()).toEqual([]);
    advance(1);
    expect(toast).toHaveBeenCalledWith('清理响应超时，请重试');
    expect(fails()).toEqual([{ type: 'CLEAN_FAIL', payload: { error: '清理长时间无响应，已中止等待。请重试；若反复出现请反馈。' } }]);
    expect(text('.cleaning-error')).toBe('清理长时间无响应，已中止等待。请重试；若反复出现请反馈。');

    // Stopped for good: a retried clean runs unwatched.
    act(() => $('.cleaning-retry').click());
    advance(30 * MIN);
    expect(fails()).toHaveLength(1);

    // The first call still reports: it completes the view.
    calls[0].resolve({ freed_bytes: 1, skipped: [] });
    await settle();
    expect(state.phase).toBe('COMPLETE');
  });

  it.each([
    ['a progress event', () => progress({ percent: 1, freed_bytes: 0, current_item: 'x', finished: false })],
    ['a deep-clean phase', () => act(() => emitters.deep_clean_progress({ phase: '正在分析' }))],
  ])('counts %s as a sign of life', (_name, signal) => {
    advance(4 * MIN + 59 * 1000);
    signal();
    advance(5 * MIN);
    expect(fails()).toEqual([]);
    advance(30 * 1000);
    expect(fails()).toHaveLength(1);
  });

  it('ignores a deep-clean event without a phase', () => {
    advance(4 * MIN);
    act(() => emitters.deep_clean_progress({ phase: '' }));
    advance(75 * 1000);
    expect(fails()).toHaveLength(1);
  });

  it('keeps watching after a failure', async () => {
    calls[0].reject(new Error('坏了'));
    await settle();
    advance(5 * MIN + 15000);
    expect(fails().map((a) => a.payload.error)).toEqual(['坏了', '清理长时间无响应，已中止等待。请重试；若反复出现请反馈。']);
  });

  it('stops watching once the clean says it has finished, and on unmount', () => {
    progress({ percent: 100, freed_bytes: 5, current_item: '', finished: true });
    frames.run(0);
    advance(60 * MIN);
    expect(fails()).toEqual([]);
    act(() => render(null, root));
    expect(emitters).toEqual({});
    expect(vi.getTimerCount()).toBe(0);
  });
});
