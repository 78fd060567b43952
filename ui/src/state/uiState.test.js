import { describe, expect, it } from 'vitest';
import { Action, Phase, initialUiState, reduceUiState, viewKeyFor } from './uiState.js';

const result = { session_id: 's1', categories: [], total_bytes: 0, total_items: 0 };
const base = (over) => ({ ...initialUiState, ...over });

// Every pair of phase and action that the machine handles, with the state it leads to.
const HANDLED = [
  ['IDLE', 'START_CLEAN', base({ error: 'old' }), undefined, { phase: 'ENV_CHECK', prevPhase: 'IDLE', error: null }],
  ['IDLE', 'SELECT_DRIVE', base(), { drive: 'D:' }, { selectedDrive: 'D:' }],
  ['IDLE', 'SELECT_DRIVE', base({ selectedDrive: 'D:' }), { drive: '' }, { selectedDrive: 'C:' }],
  ['IDLE', 'SELECT_DRIVE', base({ selectedDrive: 'D:' }), undefined, { selectedDrive: 'C:' }],
  ['ENV_CHECK', 'ENV_CHECK_PASS', base({ phase: 'ENV_CHECK', prevPhase: 'IDLE' }), undefined, { phase: 'SCANNING', prevPhase: null }],
  ['ENV_CHECK', 'ENV_CHECK_PASS', base({ phase: 'ENV_CHECK', prevPhase: 'RESULT' }), undefined, { phase: 'CLEANING', prevPhase: null }],
  ['ENV_CHECK', 'ENV_CHECK_FAIL', base({ phase: 'ENV_CHECK', prevPhase: 'IDLE' }), { error: '无权限' }, { phase: 'IDLE', prevPhase: null, error: '无权限' }],
  ['ENV_CHECK', 'ENV_CHECK_FAIL', base({ phase: 'ENV_CHECK', prevPhase: 'IDLE' }), { error: '' }, { phase: 'IDLE', prevPhase: null, error: '环境检查失败' }],
  [
    'ENV_CHECK',
    'ENV_CHECK_FAIL',
    base({ phase: 'ENV_CHECK', prevPhase: 'RESULT', scanResult: result, selectedPaths: ['C:\\a'] }),
    { error: 'x' },
    { phase: 'RESULT', prevPhase: null, error: 'x', scanResult: result, selectedPaths: ['C:\\a'] },
  ],
  ['SCANNING', 'SCAN_COMPLETE', base({ phase: 'SCANNING' }), { scanResult: result }, { phase: 'RESULT', scanResult: result }],
  ['SCANNING', 'SCAN_COMPLETE', base({ phase: 'SCANNING' }), {}, { phase: 'RESULT', scanResult: null }],
  ['SCANNING', 'SCAN_CANCEL', base({ phase: 'SCANNING', scanResult: result }), undefined, { phase: 'IDLE', scanResult: null }],
  ['SCANNING', 'SCAN_FAIL', base({ phase: 'SCANNING' }), { error: '卷不可读' }, { phase: 'IDLE', scanResult: null, error: '卷不可读' }],
  ['SCANNING', 'SCAN_FAIL', base({ phase: 'SCANNING' }), {}, { phase: 'IDLE', scanResult: null, error: '扫描失败，请重试' }],
  [
    'RESULT',
    'CLEAN_REQUESTED',
    base({ phase: 'RESULT', scanResult: result, error: 'old' }),
    { selectedPaths: ['C:\\x'] },
    { phase: 'ENV_CHECK', prevPhase: 'RESULT', error: null, selectedPaths: ['C:\\x'] },
  ],
  ['RESULT', 'CLEAN_REQUESTED', base({ phase: 'RESULT' }), {}, { phase: 'ENV_CHECK', prevPhase: 'RESULT', selectedPaths: null }],
  ['CLEANING', 'CLEAN_COMPLETE', base({ phase: 'CLEANING', cleanError: 'e' }), { report: { freed: 1 } }, { phase: 'COMPLETE', cleanReport: { freed: 1 }, cleanError: null }],
  ['CLEANING', 'CLEAN_COMPLETE', base({ phase: 'CLEANING' }), {}, { phase: 'COMPLETE', cleanReport: null }],
  ['CLEANING', 'CLEAN_FAIL', base({ phase: 'CLEANING' }), { error: '超时' }, { phase: 'CLEANING', cleanError: '超时' }],
  ['CLEANING', 'CLEAN_FAIL', base({ phase: 'CLEANING' }), {}, { phase: 'CLEANING', cleanError: '清理未能完成，请重试' }],
  ['CLEANING', 'CLEAN_RETRY', base({ phase: 'CLEANING', cleanError: '超时' }), undefined, { phase: 'CLEANING', cleanError: null }],
  [
    'CLEANING',
    'EXIT',
    base({ phase: 'CLEANING', selectedDrive: 'D:', scanResult: result, selectedPaths: ['a'], cleanError: '清理目标列表为空，请先执行扫描' }),
    undefined,
    { ...initialUiState, selectedDrive: 'D:' },
  ],
  [
    'COMPLETE',
    'EXIT',
    base({ phase: 'COMPLETE', selectedDrive: 'D:', scanResult: result, cleanReport: {}, selectedPaths: ['a'], error: 'e' }),
    undefined,
    { ...initialUiState, selectedDrive: 'D:' },
  ],
];

describe('reduceUiState', () => {
  it.each(HANDLED)('%s + %s', (phase, type, before, payload, expected) => {
    expect(before.phase).toBe(phase);
    const frozen = Object.freeze({ ...before });
    const after = reduceUiState(frozen, { type, payload });
    expect(after).not.toBe(frozen);
    expect(after).toEqual({ ...before, ...expected });
  });

  const handledPairs = new Set(
    HANDLED.map(([p, a]) => `${p}/${a}`).concat('RESULT/SCAN_SUPPLEMENT', 'SCANNING/SCAN_SUPPLEMENT'),
  );
  const ignored = [];
  for (const phase of Object.values(Phase)) {
    for (const type of Object.values(Action)) {
      if (!handledPairs.has(`${phase}/${type}`)) ignored.push([phase, type]);
    }
  }

  it('has a row for each listed pair and ignores every other pair', () => {
    expect(ignored.length).toBe(6 * 13 - 15);
    for (const [phase, type] of ignored) {
      const state = Object.freeze(base({ phase, prevPhase: phase === 'ENV_CHECK' ? 'IDLE' : null }));
      const payload = { drive: 'E:', error: 'x', scanResult: result, selectedPaths: [], report: {} };
      expect(reduceUiState(state, { type, payload }), `${phase}/${type}`).toBe(state);
    }
  });

  it('ignores unknown and malformed actions', () => {
    const state = Object.freeze(base());
    expect(reduceUiState(state, { type: 'NOPE' })).toBe(state);
    expect(reduceUiState(state, null)).toBe(state);
  });

  it('merges a supplement of the same session in RESULT and declines a foreign one', () => {
    const state = base({ phase: 'RESULT', scanResult: result });
    const item = { path: 'C:\\Windows\\WinSxS', size_bytes: 100, risk_level: 'low' };
    const merged = reduceUiState(state, {
      type: 'SCAN_SUPPLEMENT',
      payload: { session_id: 's1', category_id: 'deep', name: '深度', items: [item] },
    });
    expect(merged.scanResult.categories).toHaveLength(1);
    expect(merged.scanResult.total_bytes).toBe(100);
    const foreign = { session_id: 'other', category_id: 'deep', items: [item] };
    expect(reduceUiState(state, { type: 'SCAN_SUPPLEMENT', payload: foreign })).toBe(state);
  });

  it('leaves a running clean only once it has failed', () => {
    const running = Object.freeze(base({ phase: 'CLEANING', scanResult: result, selectedPaths: ['a'] }));
    expect(reduceUiState(running, { type: 'EXIT' })).toBe(running);
    const failed = reduceUiState(running, { type: 'CLEAN_FAIL', payload: { error: '规则加载失败' } });
    const home = reduceUiState(failed, { type: 'EXIT' });
    expect(home).toEqual(initialUiState);
    // The abandoned call's late answer changes nothing at home.
    expect(reduceUiState(home, { type: 'CLEAN_COMPLETE', payload: { report: {} } })).toBe(home);
    expect(reduceUiState(home, { type: 'CLEAN_FAIL', payload: { error: 'x' } })).toBe(home);
  });

  it('keeps the drive and ignores a second start while the scan check runs', () => {
    let s = reduceUiState(base({ selectedDrive: 'D:' }), { type: 'START_CLEAN' });
    const during = reduceUiState(s, { type: 'SELECT_DRIVE', payload: { drive: 'E:' } });
    expect(during).toBe(s);
    expect(reduceUiState(s, { type: 'START_CLEAN' })).toBe(s);
    s = reduceUiState(s, { type: 'ENV_CHECK_PASS' });
    expect(s).toMatchObject({ phase: 'SCANNING', selectedDrive: 'D:' });
  });
});

describe('viewKeyFor', () => {
  it.each([
    ['IDLE', null, 'IDLE'],
    ['ENV_CHECK', 'IDLE', 'IDLE'],
    ['ENV_CHECK', null, 'IDLE'],
    ['ENV_CHECK', 'RESULT', 'RESULT'],
    ['SCANNING', null, 'SCANNING'],
    ['RESULT', null, 'RESULT'],
    ['CLEANING', null, 'CLEANING'],
    ['COMPLETE', null, 'COMPLETE'],
  ])('%s (prev %s) shows %s', (phase, prevPhase, key) => {
    expect(viewKeyFor(base({ phase, prevPhase }))).toBe(key);
  });
});

describe('supplements that arrive while scanning', () => {
  const winsxs = { path: 'C:\\Windows\\WinSxS', size_bytes: 1500, risk_level: 'low', rule_id: 'winsxs-component-store' };
  const temp = { path: 'C:\\Windows\\Temp', size_bytes: 30, risk_level: 'safe', rule_id: 'windows_temp' };
  const scanned = {
    session_id: 's1',
    categories: [{ id: 'system_temp', name: '系统临时文件', risk_level: 'safe', total_bytes: 30, items: [temp] }],
    total_bytes: 30,
    total_items: 1,
  };
  const deep = (session, items = [winsxs]) => ({ session_id: session, category_id: 'deep_system', name: '深度系统清理', icon: 'system', items });

  // Each row: the supplements sent during the scan, the action that ends it, and what the
  // result view then holds (null: no result).
  it.each([
    ['one of this session', [deep('s1')], 'SCAN_COMPLETE', { total: 1530, items: 2, ids: ['system_temp', 'deep_system'] }],
    ['another session only', [deep('old')], 'SCAN_COMPLETE', { total: 30, items: 1, ids: ['system_temp'] }],
    ['an empty one and a good one', [deep('s1', []), deep('s1')], 'SCAN_COMPLETE', { total: 1530, items: 2, ids: ['system_temp', 'deep_system'] }],
    ['a malformed payload and a good one', [null, 'x', deep('s1')], 'SCAN_COMPLETE', { total: 1530, items: 2, ids: ['system_temp', 'deep_system'] }],
    ['one, then the scan is cancelled', [deep('s1')], 'SCAN_CANCEL', null],
    ['one, then the scan fails', [deep('s1')], 'SCAN_FAIL', null],
  ])('%s', (_, supplements, end, expected) => {
    let state = base({ phase: 'SCANNING' });
    for (const payload of supplements) state = reduceUiState(state, { type: 'SCAN_SUPPLEMENT', payload });
    state = reduceUiState(state, { type: end, payload: { scanResult: scanned } });
    expect(state.pendingSupplements).toEqual([]);
    if (expected === null) {
      expect(state.scanResult).toBeNull();
      return;
    }
    expect(state.phase).toBe('RESULT');
    expect(state.scanResult.total_bytes).toBe(expected.total);
    expect(state.scanResult.total_items).toBe(expected.items);
    expect(state.scanResult.categories.map((c) => c.id)).toEqual(expected.ids);
  });

  it('starts every scan with nothing kept from the last one', () => {
    let state = base({ phase: 'SCANNING' });
    state = reduceUiState(state, { type: 'SCAN_SUPPLEMENT', payload: deep('s1') });
    state = reduceUiState(state, { type: 'SCAN_CANCEL' });
    state = reduceUiState(state, { type: 'START_CLEAN' });
    state = reduceUiState(state, { type: 'ENV_CHECK_PASS' });
    expect(state).toMatchObject({ phase: 'SCANNING', pendingSupplements: [] });
    state = reduceUiState(state, { type: 'SCAN_COMPLETE', payload: { scanResult: scanned } });
    expect(state.scanResult).toEqual(scanned);
  });

  it('drops supplements outside the scan and the result view', () => {
    for (const phase of ['IDLE', 'ENV_CHECK', 'CLEANING', 'COMPLETE']) {
      const state = Object.freeze(base({ phase, prevPhase: phase === 'ENV_CHECK' ? 'IDLE' : null }));
      expect(reduceUiState(state, { type: 'SCAN_SUPPLEMENT', payload: deep('s1') })).toBe(state);
    }
  });
});
