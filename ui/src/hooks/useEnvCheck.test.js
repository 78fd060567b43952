import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, renderHook } from '../testing/mount.js';
import { deferred } from '../testing/deferred.js';

vi.mock('../lib/ipc.js', () => ({ invokeCommand: vi.fn() }));
const { invokeCommand } = await import('../lib/ipc.js');
const { useEnvCheck } = await import('./useEnvCheck.js');

const checking = (prevPhase) => ({ phase: 'ENV_CHECK', prevPhase });

beforeEach(() => {
  invokeCommand.mockReset();
});

describe('useEnvCheck', () => {
  it.each([
    ['scan', 'IDLE', () => Promise.resolve(true), { type: 'ENV_CHECK_PASS' }],
    ['clean', 'RESULT', () => Promise.resolve(true), { type: 'ENV_CHECK_PASS' }],
    ['scan', 'IDLE', () => Promise.resolve(false), { type: 'ENV_CHECK_FAIL', payload: { error: '需要管理员权限才能执行扫描，请右键以管理员身份运行' } }],
    ['clean', 'RESULT', () => Promise.resolve(false), { type: 'ENV_CHECK_FAIL', payload: { error: '需要管理员权限才能执行清理，请右键以管理员身份运行' } }],
    ['scan', 'IDLE', () => Promise.resolve(null), { type: 'ENV_CHECK_FAIL', payload: { error: '需要管理员权限才能执行扫描，请右键以管理员身份运行' } }],
    ['scan', 'IDLE', () => Promise.reject(new Error('通道断开')), { type: 'ENV_CHECK_FAIL', payload: { error: '通道断开' } }],
    ['scan', 'IDLE', () => Promise.reject(new Error('')), { type: 'ENV_CHECK_FAIL', payload: { error: '环境检查失败，请重试' } }],
    ['clean', 'RESULT', () => Promise.reject(new Error('通道断开')), { type: 'ENV_CHECK_FAIL', payload: { error: '通道断开' } }],
    ['clean', 'RESULT', () => Promise.reject(new Error('')), { type: 'ENV_CHECK_FAIL', payload: { error: '' } }],
  ])('for a %s (prev %s) answers %#', async (_what, prevPhase, answer, action) => {
    invokeCommand.mockImplementation(answer);
    const dispatch = vi.fn();
    const h = renderHook(({ state }) => useEnvCheck(state, dispatch), { state: checking(prevPhase) });
    await flush();
    expect(invokeCommand).toHaveBeenCalledWith('check_admin_privileges');
    expect(dispatch.mock.calls).toEqual([[action]]);
    h.unmount();
  });

  it('does not run outside the check and runs once per stay in it', async () => {
    invokeCommand.mockResolvedValue(true);
    const dispatch = vi.fn();
    const h = renderHook(({ state }) => useEnvCheck(state, dispatch), { state: { phase: 'IDLE', prevPhase: null } });
    await flush();
    expect(invokeCommand).not.toHaveBeenCalled();
    h.rerender({ state: checking('IDLE') });
    h.rerender({ state: { ...checking('IDLE'), error: null } });
    await flush();
    expect(invokeCommand).toHaveBeenCalledTimes(1);
    h.rerender({ state: { phase: 'SCANNING', prevPhase: null } });
    h.rerender({ state: checking('RESULT') });
    await flush();
    expect(invokeCommand).toHaveBeenCalledTimes(2);
    h.unmount();
  });

  it('drops an answer that arrives after the phase changed or after unmount', async () => {
    const first = deferred();
    const second = deferred();
    invokeCommand.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const dispatch = vi.fn();
    const h = renderHook(({ state }) => useEnvCheck(state, dispatch), { state: checking('IDLE') });
    h.rerender({ state: { phase: 'IDLE', prevPhase: null } });
    first.resolve(true);
    await flush();
    expect(dispatch).not.toHaveBeenCalled();

    h.rerender({ state: checking('IDLE') });
    h.unmount();
    second.reject(new Error('late'));
    await flush();
    expect(dispatch).not.toHaveBeenCalled();
  });
});
