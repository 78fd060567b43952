import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, renderHook } from '../../testing/mount.js';
import { deferred } from '../../testing/deferred.js';

vi.mock('../../lib/ipc.js', () => ({ invokeCommand: vi.fn() }));
const { invokeCommand } = await import('../../lib/ipc.js');
const { resetSupplementedSessions, useSystemSupplements } = await import('./useSystemSupplements.js');

const ANALYSIS = { is_admin: true, vss_used_mb: 5000, vss_limit_mb: 3000 };
const PROFILES = [{ path: 'C:\\Users\\old', state: 'OrphanDir', sid: 'S-1', size_bytes: 7 }];
const inResult = (sessionId) => ({ phase: 'RESULT', scanResult: { session_id: sessionId, categories: [] } });

// Each command answers from its own queue of deferreds.
let pending;
beforeEach(() => {
  resetSupplementedSessions();
  pending = { analyze_system_space: [], scan_user_profiles: [] };
  invokeCommand.mockReset();
  invokeCommand.mockImplementation((cmd) => {
    const d = deferred();
    pending[cmd].push(d);
    return d.promise;
  });
});

function mount(state, dispatch) {
  return renderHook(({ s }) => useSystemSupplements(s, dispatch), { s: state });
}

describe('useSystemSupplements', () => {
  it('asks both at once, once per scan, and dispatches the VSS supplement first', async () => {
    const dispatch = vi.fn();
    const h = mount(inResult('s1'), dispatch);
    expect(invokeCommand.mock.calls).toEqual([['analyze_system_space'], ['scan_user_profiles']]);
    // The profiles answer first; the order of the dispatches stays.
    pending.scan_user_profiles[0].resolve(PROFILES);
    await flush();
    expect(dispatch).not.toHaveBeenCalled();
    pending.analyze_system_space[0].resolve(ANALYSIS);
    await flush();
    expect(dispatch.mock.calls.map(([a]) => [a.type, a.payload.category_id, a.payload.session_id])).toEqual([
      ['SCAN_SUPPLEMENT', 'vss_quota', 's1'],
      ['SCAN_SUPPLEMENT', 'orphan_profiles', 's1'],
    ]);
    h.unmount();
    // Back in the result of the same scan (after a failed clean check): nothing asked again.
    const again = mount(inResult('s1'), dispatch);
    expect(invokeCommand).toHaveBeenCalledTimes(2);
    again.unmount();
  });

  it('builds from whichever call succeeded', async () => {
    const dispatch = vi.fn();
    mount(inResult('s1'), dispatch);
    pending.analyze_system_space[0].reject(new Error('Command analyze_system_space not found'));
    pending.scan_user_profiles[0].resolve(PROFILES);
    await flush();
    expect(dispatch.mock.calls.map(([a]) => a.payload.category_id)).toEqual(['orphan_profiles']);
  });

  it('asks again on the next entry when neither supplement was built', async () => {
    const dispatch = vi.fn();
    const h = mount(inResult('s1'), dispatch);
    pending.analyze_system_space[0].reject(new Error('Command analyze_system_space not found'));
    pending.scan_user_profiles[0].resolve([{ path: 'C:\\Users\\me', state: 'Active', sid: 'x', size_bytes: 9 }]);
    await flush();
    expect(dispatch).not.toHaveBeenCalled();
    h.unmount();
    mount(inResult('s1'), dispatch);
    expect(invokeCommand).toHaveBeenCalledTimes(4);
  });

  it.each([
    ['the phase changes', (h) => h.rerender({ s: { ...inResult('s1'), phase: 'ENV_CHECK' } })],
    ['the session changes', (h) => h.rerender({ s: inResult('s2') })],
    ['the view unmounts', (h) => h.unmount()],
  ])('drops the answers when %s, keeping the scan recorded', async (_name, leave) => {
    const dispatch = vi.fn();
    const h = mount(inResult('s1'), dispatch);
    leave(h);
    pending.analyze_system_space[0].resolve(ANALYSIS);
    pending.scan_user_profiles[0].resolve(PROFILES);
    await flush();
    expect(dispatch).not.toHaveBeenCalled();
    const before = invokeCommand.mock.calls.filter(([c]) => c === 'analyze_system_space').length;
    const again = mount(inResult('s1'), dispatch);
    expect(invokeCommand.mock.calls.filter(([c]) => c === 'analyze_system_space').length).toBe(before);
    again.unmount();
  });

  it.each([
    ['outside the result', { phase: 'SCANNING', scanResult: { session_id: 's1' } }],
    ['without a session id', { phase: 'RESULT', scanResult: { session_id: '', categories: [] } }],
    ['without a result', { phase: 'RESULT', scanResult: null }],
  ])('asks nothing %s', (_name, state) => {
    mount(state, vi.fn());
    expect(invokeCommand).not.toHaveBeenCalled();
  });
});
