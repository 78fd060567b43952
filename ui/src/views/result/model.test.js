import { describe, expect, it } from 'vitest';
import {
  categoryCheckState,
  categoryIcon,
  deriveLists,
  hasDeepItem,
  initialSelection,
  itemName,
  riskTag,
  rowDelayMs,
  rowFigures,
  selectedBytes,
  selectableItems,
  selectedOrphanItems,
  toggleAll,
  toggleCategory,
} from './model.js';
import { visibleTabs } from './ResultView.jsx';

const item = (path, size, extra = {}) => ({ path, size_bytes: size, rule_id: 'r', description: '', is_directory: true, ...extra });
// Items without a risk of their own take the category's, as the core gives them.
const cat = (id, risk, items, extra = {}) => ({
  id,
  name: id,
  icon: 'system',
  description: '',
  risk_level: risk,
  items: items.map((i) => ({ risk_level: risk, ...i })),
  total_bytes: items.reduce((s, i) => s + i.size_bytes, 0),
  ...extra,
});

// A result whose order differs from every sorted order the view derives.
const RESULT = {
  session_id: 's1',
  categories: [
    cat('weird', 'unknown', [item('C:\\w', 900)]),
    cat('med', 'medium', [item('C:\\m', 50)]),
    cat('safe-small', 'safe', [item('C:\\s1', 10), item('C:\\s0', 0)]),
    cat('dir_space', 'safe', [item('C:\\Users\\t\\a', 5), item('C:\\Users\\t\\b', 40), item('C:\\Users\\t\\c', 40)]),
    cat('safe-big', 'safe', [item('C:\\b1', 100), item('C:\\b2', 200)]),
    cat('empty', 'safe', [item('C:\\e', 0)]),
    cat('safe-tie', 'safe', [item('C:\\t1', 10)]),
    cat('migrate_suggestion', 'low', [item('C:\\Users\\t\\big', 30), item('C:\\Users\\t\\bigger', 70)]),
    cat('low', 'low', [item('C:\\l', 1)]),
  ],
};

describe('deriveLists', () => {
  const lists = deriveLists(RESULT);
  const ids = (cats) => cats.map((c) => c.id);

  it('sorts by risk, then size, ties in result order, unknown risk last, nothing to choose after it', () => {
    expect(ids(lists.sorted)).toEqual([
      'safe-big',
      'dir_space',
      'safe-small',
      'safe-tie',
      'migrate_suggestion',
      'low',
      'med',
      'weird',
      'empty',
    ]);
  });

  it('lists as cleanable neither the analysis categories nor empty ones', () => {
    expect(ids(lists.cleanable)).toEqual(['safe-big', 'safe-small', 'safe-tie', 'low', 'med', 'weird']);
  });

  it('makes only items with a size selectable, in list order', () => {
    expect(lists.selectable).toEqual(['C:\\b1', 'C:\\b2', 'C:\\s1', 'C:\\t1', 'C:\\l', 'C:\\m', 'C:\\w']);
  });

  it('ranks the folders and totals the suggestions, largest first', () => {
    expect(lists.ranking.map((i) => i.path)).toEqual(['C:\\Users\\t\\b', 'C:\\Users\\t\\c', 'C:\\Users\\t\\a']);
    expect(lists.rankingMax).toBe(40);
    expect(lists.suggestions.map((i) => i.path)).toEqual(['C:\\Users\\t\\bigger', 'C:\\Users\\t\\big']);
    expect(lists.suggestionsTotal).toBe(100);
  });

  it.each([[null], [{}], [{ categories: 'x' }], [{ categories: [null, { id: 'a' }] }]])('copes with %o', (result) => {
    const l = deriveLists(result);
    expect(l.selectable).toEqual([]);
    expect(l.ranking).toEqual([]);
  });
});

describe('tabs', () => {
  it.each([
    [RESULT, ['可清理项目', '空间占用排行', '迁移建议', '应用卸载']],
    [{ categories: [RESULT.categories[7]] }, ['可清理项目', '迁移建议', '应用卸载']],
    [{ categories: [cat('dir_space', 'safe', [])] }, ['可清理项目', '应用卸载']],
  ])('shows the tabs that have something', (result, labels) => {
    expect(visibleTabs(deriveLists(result)).map((t) => t.label)).toEqual(labels);
  });
});

describe('selection', () => {
  it('starts with the shown items of the safe categories, analysis categories excepted', () => {
    expect([...initialSelection(RESULT)]).toEqual(['C:\\s1', 'C:\\b1', 'C:\\b2', 'C:\\t1']);
  });

  it('counts the selected bytes of the cleanable categories only', () => {
    const { cleanable } = deriveLists(RESULT);
    // C:\Users\t\b stands only in the folder ranking.
    expect(selectedBytes(cleanable, new Set(['C:\\b2', 'C:\\l', 'C:\\Users\\t\\b']))).toBe(201);
  });

  it('"全选" selects exactly the selectable paths, and clears all when all are on', () => {
    const selectable = ['a', 'b'];
    expect([...toggleAll(selectable, new Set(['a', 'stale']))]).toEqual(['a', 'b']);
    expect([...toggleAll(selectable, new Set(['a', 'b', 'stale']))]).toEqual([]);
    expect([...toggleAll([], new Set())]).toEqual([]);
  });

  const category = cat('c', 'safe', [item('a', 1), item('b', 2), item('z', 0)]);
  it.each([
    [[], 'none', ['a', 'b']],
    [['a'], 'some', ['a', 'b']],
    [['a', 'b'], 'all', []],
    [['z'], 'none', ['z', 'a', 'b']],
  ])('category box with %o selected is %s; pressing it leaves %o', (selected, state, after) => {
    const selection = new Set(selected);
    expect(categoryCheckState(category, selection)).toBe(state);
    expect([...toggleCategory(selection, category)]).toEqual(after);
  });

  it('shows an empty category box unticked', () => {
    expect(categoryCheckState(cat('e', 'safe', []), new Set())).toBe('none');
  });

  it('finds the selected orphan profiles', () => {
    const cleanable = [
      cat('orphan_profiles', 'medium', [
        item('C:\\Users\\old', 5, { rule_id: 'orphan-profile' }),
        item('C:\\Users\\older', 6, { rule_id: 'orphan-profile' }),
      ]),
    ];
    expect(selectedOrphanItems(cleanable, new Set(['C:\\Users\\older'])).map((i) => i.path)).toEqual(['C:\\Users\\older']);
    expect(selectedOrphanItems(cleanable, new Set())).toEqual([]);
  });
});

describe('information-only items', () => {
  // One category mixing a page file, a folder ranking entry and a move suggestion (as a
  // supplement or a peer could send them) with one real item; and a category of a page file only.
  const info = (path, size, rule) => item(path, size, { rule_id: rule });
  const RESULT_INFO = {
    categories: [
      cat('mixed', 'safe', [
        info('C:\\pagefile.sys', 2000, 'pagefile-info'),
        info('C:\\Users\\t\\Videos', 700, 'dir-space-info'),
        info('C:\\Users\\t\\Music', 300, 'migrate-suggestion'),
        item('C:\\Windows\\Temp', 50),
      ]),
      cat('page', 'safe', [info('D:\\pagefile.sys', 900, 'pagefile-info')]),
    ],
  };
  const lists = deriveLists(RESULT_INFO);
  const [mixed, page] = RESULT_INFO.categories;

  it('are listed but never selectable, nor in the initial selection', () => {
    expect(lists.cleanable.map((c) => c.id)).toEqual(['mixed', 'page']);
    expect(lists.selectable).toEqual(['C:\\Windows\\Temp']);
    expect([...initialSelection(RESULT_INFO)]).toEqual(['C:\\Windows\\Temp']);
  });

  it.each([
    ['nothing', [], 'none', 0, ['C:\\Windows\\Temp']],
    ['the real item', ['C:\\Windows\\Temp'], 'all', 50, []],
    // A stale selection of an information path (as older builds allowed) counts for nothing.
    ['the page file only', ['C:\\pagefile.sys'], 'none', 0, ['C:\\pagefile.sys', 'C:\\Windows\\Temp']],
    ['everything', ['C:\\pagefile.sys', 'C:\\Users\\t\\Videos', 'C:\\Windows\\Temp'], 'all', 50, ['C:\\pagefile.sys', 'C:\\Users\\t\\Videos']],
  ])('with %s selected: box %s, %i bytes, pressing the box leaves %o', (_, selected, box, bytes, after) => {
    const selection = new Set(selected);
    expect(categoryCheckState(mixed, selection)).toBe(box);
    expect(selectedBytes(lists.cleanable, selection)).toBe(bytes);
    expect([...toggleCategory(selection, mixed)]).toEqual(after);
  });

  it('leave a category of information only without anything to choose', () => {
    expect(selectableItems(page)).toEqual([]);
    expect(categoryCheckState(page, new Set(['D:\\pagefile.sys']))).toBe('none');
    expect([...toggleCategory(new Set(), page)]).toEqual([]);
    expect([...toggleAll(lists.selectable, new Set())]).toEqual(['C:\\Windows\\Temp']);
  });
});

describe('a row counts only what can be chosen', () => {
  // The deep-system category as the core sends it: its total and its "high" come from the page
  // file, which is there to be known, not cleaned.
  const pagefile = item('C:\\pagefile.sys', 3584, { rule_id: 'pagefile-info', risk_level: 'high' });
  const winsxs = item('C:\\Windows\\WinSxS', 1536, { rule_id: 'winsxs-component-store', risk_level: 'medium' });
  const deep = cat('deep', 'high', [pagefile, winsxs, item('C:\\gone', 0, { risk_level: 'high' })]);
  const pageOnly = cat('page', 'high', [pagefile]);

  it.each([
    ['a page file beside a component store', deep, { bytes: 1536, risk: 'medium' }],
    ['a page file alone', pageOnly, { bytes: 0, risk: null }],
    ['items of two risks', cat('two', 'low', [item('a', 5, { risk_level: 'low' }), item('b', 7, { risk_level: 'safe' })]), { bytes: 12, risk: 'low' }],
    ['an unknown risk', cat('odd', 'safe', [item('a', 5, { risk_level: 'safe' }), item('b', 1, { risk_level: 'odd' })]), { bytes: 6, risk: 'odd' }],
  ])('%s', (_, category, figures) => {
    expect(rowFigures(category)).toEqual(figures);
  });

  it('orders rows by those figures; a row of information only stays listed, last', () => {
    const result = {
      categories: [pageOnly, deep, cat('big-medium', 'medium', [item('m', 2000)]), cat('low', 'low', [item('l', 1)])],
    };
    expect(deriveLists(result).cleanable.map((c) => c.id)).toEqual(['low', 'big-medium', 'deep', 'page']);
  });
});

describe('row texts', () => {
  it.each([
    [{ description: 'Windows 临时文件', path: 'C:\\Windows\\Temp' }, 'Windows 临时文件'],
    [{ description: '', path: 'C:\\Windows\\Temp' }, 'Temp'],
    [{ path: 'C:\\Users\\t\\.npm\\/\\' }, '.npm'],
    [{ path: 'C:/Users/t/cache/' }, 'cache'],
    [{ path: 'C:\\a/b\\c.log' }, 'c.log'],
    [{ path: '' }, '未知项目'],
    [{}, '未知项目'],
  ])('names %o as %s', (entry, name) => {
    expect(itemName(entry)).toBe(name);
  });

  it.each([
    ['safe', '安全', 'safe'],
    ['low', '低风险', 'low'],
    ['medium', '需确认', 'caution'],
    ['high', '高风险', 'high'],
    ['critical', '安全', 'safe'],
    [undefined, '安全', 'safe'],
  ])('tags risk %s as %s', (level, text, tone) => {
    expect(riskTag(level)).toEqual({ text, tone });
  });

  it('falls back to the open-folder icon', () => {
    expect(categoryIcon('browser_cache')).toBe('\u{1F310}');
    expect(categoryIcon('nonsense')).toBe(categoryIcon('other'));
    expect(categoryIcon(undefined)).toBe('\u{1F4C2}');
  });

  it('marks a category deep only by a shown item with a deep rule', () => {
    expect(hasDeepItem(cat('v', 'medium', [item('x', 1, { rule_id: 'vss-resize-quota' })]))).toBe(true);
    expect(hasDeepItem(cat('v', 'medium', [item('x', 0, { rule_id: 'winsxs-component-store' }), item('y', 1)]))).toBe(false);
  });

  it.each([
    [0, 0],
    [1, 60],
    [7, 420],
    [8, 0],
    [20, 0],
  ])('row %i waits %i ms', (index, ms) => {
    expect(rowDelayMs(index)).toBe(ms);
  });
});
