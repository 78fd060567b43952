import { describe, expect, it } from 'vitest';
import { mergeSupplement } from './mergeSupplement.js';

const item = (path, size, risk = 'safe') => ({ path, size_bytes: size, risk_level: risk });
const result = () => ({
  session_id: 's1',
  scan_duration_ms: 42,
  total_bytes: 300,
  total_items: 2,
  categories: [
    { id: 'temp', name: '临时文件', icon: 'temp', description: '', risk_level: 'safe', total_bytes: 100, items: [item('C:\\t', 100)] },
    { id: 'deep', name: '深度', icon: 'system', description: 'd', risk_level: 'low', total_bytes: 200, items: [item('C:\\d', 200, 'low')] },
  ],
});

describe('mergeSupplement', () => {
  it.each([
    ['no result', null, { session_id: 's1', category_id: 'x', items: [item('a', 1)] }],
    ['no supplement', result(), null],
    ['empty session', result(), { session_id: '', category_id: 'x', items: [item('a', 1)] }],
    ['other session', result(), { session_id: 's2', category_id: 'x', items: [item('a', 1)] }],
    ['empty category id', result(), { session_id: 's1', category_id: '', items: [item('a', 1)] }],
    ['no items', result(), { session_id: 's1', category_id: 'x', items: [] }],
    ['items not a list', result(), { session_id: 's1', category_id: 'x', items: 'a' }],
  ])('declines: %s', (_name, r, s) => {
    expect(mergeSupplement(r, s)).toBeNull();
  });

  it('appends to an existing category and recomputes its size, risk and the totals', () => {
    const before = result();
    const after = mergeSupplement(before, {
      session_id: 's1',
      category_id: 'deep',
      items: [item('C:\\Windows\\WinSxS', 1000, 'medium'), { path: 'C:\\n', risk_level: 'weird' }],
    });
    const deep = after.categories[1];
    expect(deep.items.map((i) => i.path)).toEqual(['C:\\d', 'C:\\Windows\\WinSxS', 'C:\\n']);
    expect(deep.total_bytes).toBe(1200);
    expect(deep.risk_level).toBe('medium');
    expect(deep.name).toBe('深度');
    expect(after.total_bytes).toBe(1300);
    expect(after.total_items).toBe(4);
    expect(after.scan_duration_ms).toBe(42);
    // the old result is left as it was
    expect(before.categories[1].items).toHaveLength(1);
    expect(before.total_bytes).toBe(300);
  });

  it('appends a new category with defaults for missing texts', () => {
    const after = mergeSupplement(result(), {
      session_id: 's1',
      category_id: 'vss_quota',
      name: '',
      items: [item('C:\\System Volume Information', 500, 'high')],
    });
    const cat = after.categories[2];
    expect(cat).toMatchObject({ id: 'vss_quota', name: 'vss_quota', icon: 'system', description: '', total_bytes: 500, risk_level: 'high' });
    expect(after.total_bytes).toBe(800);
    expect(after.total_items).toBe(3);
  });

  it('ranks unknown risk levels as safe', () => {
    const after = mergeSupplement(result(), { session_id: 's1', category_id: 'n', items: [item('a', 1, 'odd')] });
    expect(after.categories[2].risk_level).toBe('safe');
  });
});
