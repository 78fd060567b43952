import { describe, expect, it } from 'vitest';
import { buildCleanTargets } from './cleanTargets.js';
import { buildOrphanProfileSupplement, buildVssQuotaSupplement } from './supplements.js';

describe('buildVssQuotaSupplement', () => {
  it('offers to shrink the restore-point quota to 2 GB', () => {
    const s = buildVssQuotaSupplement('s1', { is_admin: true, vss_used_mb: 5000, vss_limit_mb: 3000 });
    expect(s).toEqual({
      session_id: 's1',
      category_id: 'vss_quota',
      name: '还原点存储配额',
      icon: 'vss',
      description: '将系统还原点的存储上限收敛至 2GB，超出配额的旧还原点由系统逐步回收。不删除最新还原点，系统保护保持开启。',
      items: [
        {
          path: 'C:\\System Volume Information',
          size_bytes: 998244352,
          risk_level: 'medium',
          rule_id: 'vss-resize-quota',
          kind: 'system-action',
          description: '收敛还原点存储上限至 2GB（当前占用约 2.9296875GB）',
          is_directory: false,
          last_modified: null,
        },
      ],
    });
  });

  it.each([
    ['exactly 2048 MB', { is_admin: true, vss_used_mb: 2048, vss_limit_mb: 9000 }],
    ['no administrator', { is_admin: false, vss_used_mb: 5000, vss_limit_mb: 5000 }],
    ['a missing limit', { is_admin: true, vss_used_mb: 5000 }],
    ['no figures', { is_admin: true }],
    ['no analysis', null],
  ])('builds nothing for %s', (_name, analysis) => {
    expect(buildVssQuotaSupplement('s1', analysis)).toBeNull();
  });

  it('writes the quotient unrounded and the size whole', () => {
    const [i] = buildVssQuotaSupplement('s', { is_admin: true, vss_used_mb: 2048.5, vss_limit_mb: 4096 }).items;
    expect(i.size_bytes).toBe(524288);
    expect(i.description).toBe('收敛还原点存储上限至 2GB（当前占用约 2.00048828125GB）');
  });
});

describe('buildOrphanProfileSupplement', () => {
  it('lists the orphaned profiles with a size, largest first', () => {
    const s = buildOrphanProfileSupplement('s1', [
      { path: 'C:\\Users\\a', state: 'OrphanDir', sid: 'S-1-5-21-1', size_bytes: 10 },
      { path: 'C:\\Users\\me', state: 'Active', sid: 'S-1-5-21-2', size_bytes: 999 },
      { path: 'C:\\Users\\b', state: 'OrphanDir', sid: '', size_bytes: 30 },
      { path: 'C:\\Users\\c', state: 'OrphanDir', sid: 'S-1-5-21-3', size_bytes: 0 },
      { path: 'C:\\Users\\d', state: 'OrphanDir', sid: 'S-1-5-21-4', size_bytes: 10 },
    ]);
    expect(s.session_id).toBe('s1');
    expect(s.category_id).toBe('orphan_profiles');
    expect(s.name).toBe('孤儿用户档案');
    expect(s.icon).toBe('profile');
    expect(s.items).toEqual([
      { path: 'C:\\Users\\b', size_bytes: 30, risk_level: 'medium', rule_id: 'orphan-profile', description: '孤儿档案（SID: 未知）', is_directory: true, last_modified: null },
      { path: 'C:\\Users\\a', size_bytes: 10, risk_level: 'medium', rule_id: 'orphan-profile', description: '孤儿档案（SID: S-1-5-21-1）', is_directory: true, last_modified: null },
      { path: 'C:\\Users\\d', size_bytes: 10, risk_level: 'medium', rule_id: 'orphan-profile', description: '孤儿档案（SID: S-1-5-21-4）', is_directory: true, last_modified: null },
    ]);
  });

  it.each([
    ['only active profiles', [{ path: 'C:\\Users\\me', state: 'Active', sid: 'x', size_bytes: 5 }]],
    ['orphans of size 0', [{ path: 'C:\\Users\\a', state: 'OrphanDir', sid: 'x', size_bytes: 0 }]],
    ['an empty list', []],
    ['no list', null],
  ])('builds nothing for %s', (_name, list) => {
    expect(buildOrphanProfileSupplement('s1', list)).toBeNull();
  });
});

describe('buildCleanTargets', () => {
  const it_ = (path, size, rule) => ({ path, size_bytes: size, rule_id: rule, risk_level: 'safe' });
  const result = {
    categories: [
      { id: 'dir_space', total_bytes: 300, items: [it_('C:\\Users\\t\\.npm', 300, 'dir-space-info')] },
      { id: 'app_cache', total_bytes: 120, items: [it_('C:\\Users\\t\\.npm', 100, 'npm_cache'), it_('C:\\x', 20, 'x_rule')] },
      { id: 'migrate_suggestion', total_bytes: 50, items: [it_('C:\\x', 50, 'migrate-suggestion')] },
      { id: 'system', total_bytes: 40, items: [it_('C:\\pagefile.sys', 30, 'pagefile-info'), it_('C:\\Users\\t\\.npm', 10, 'other_rule')] },
      { id: 'odd', total_bytes: 9, items: [it_('C:\\y', 9, 'dir-space-info'), it_('C:\\z', 0, 'migrate-suggestion')] },
      { id: 'zero', total_bytes: 0, items: [it_('C:\\x', 0, 'x_rule')] },
    ],
  };

  it('takes selected items of the cleanable categories only, in result order, under their own rules', () => {
    const targets = buildCleanTargets(result, ['C:\\Users\\t\\.npm', 'C:\\x', 'C:\\pagefile.sys', 'C:\\y', 'C:\\z']);
    expect(JSON.stringify(targets)).toBe(
      JSON.stringify([
        { path: 'C:\\Users\\t\\.npm', sizeBytes: 100, category: 'app_cache', ruleId: 'npm_cache' },
        { path: 'C:\\x', sizeBytes: 20, category: 'app_cache', ruleId: 'x_rule' },
        { path: 'C:\\Users\\t\\.npm', sizeBytes: 10, category: 'system', ruleId: 'other_rule' },
      ]),
    );
  });

  it('carries a duplicate\'s kept copy and nothing else of the item', () => {
    const dup = {
      categories: [
        {
          id: 'duplicate_files',
          total_bytes: 18,
          items: [
            { ...it_('C:\\u\\b.mp4', 9, 'duplicate-file'), kept_path: 'C:\\u\\a.mp4', description: 'd' },
            { ...it_('C:\\u\\c.mp4', 9, 'duplicate-file'), kept_path: null },
          ],
        },
      ],
    };
    expect(buildCleanTargets(dup, ['C:\\u\\b.mp4', 'C:\\u\\c.mp4'])).toEqual([
      { path: 'C:\\u\\b.mp4', sizeBytes: 9, category: 'duplicate_files', ruleId: 'duplicate-file', keptPath: 'C:\\u\\a.mp4' },
      { path: 'C:\\u\\c.mp4', sizeBytes: 9, category: 'duplicate_files', ruleId: 'duplicate-file' },
    ]);
  });

  it.each([
    ['no result', null, ['C:\\x']],
    ['no categories', {}, ['C:\\x']],
    ['nothing selected', result, []],
    ['no selection', result, null],
  ])('gives no targets for %s', (_name, r, selected) => {
    expect(buildCleanTargets(r, selected)).toEqual([]);
  });
});
