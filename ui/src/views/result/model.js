// What the result view derives from a scan result: the lists it shows, the
// selection rules and the texts of a category row.

export const DIR_SPACE = 'dir_space';
export const MIGRATE_SUGGESTION = 'migrate_suggestion';
export const ORPHAN_PROFILE_RULE = 'orphan-profile';
export const SYSTEM_ACTION = 'system-action';

// Rule ids of items that stand for information only: shown, never chosen, never cleaned.
export const INFO_RULE_IDS = new Set(['pagefile-info', 'dir-space-info', 'migrate-suggestion']);

// Rule ids whose items are done by a heavier road than deleting files.
export const DEEP_RULE_IDS = new Set([
  'winsxs-component-store',
  'vss-delete-old',
  'vss-resize-quota',
  'orphan-profile',
  'download-file',
]);

const SORT_RANK = { safe: 0, low: 1, medium: 2, high: 3 };

export function sortRank(level) {
  return Object.prototype.hasOwnProperty.call(SORT_RANK, level) ? SORT_RANK[level] : 99;
}

export function isAnalysisCategory(category) {
  return !!category && (category.id === DIR_SPACE || category.id === MIGRATE_SUGGESTION);
}

export function sizeOf(item) {
  const n = item ? item.size_bytes : 0;
  return typeof n === 'number' && Number.isFinite(n) && n > 0 ? n : 0;
}

function totalOf(category) {
  const n = category ? category.total_bytes : 0;
  return typeof n === 'number' && Number.isFinite(n) ? n : 0;
}

function itemsOf(category) {
  return category && Array.isArray(category.items) ? category.items.filter((i) => i && typeof i === 'object') : [];
}

function categoriesOf(result) {
  return result && Array.isArray(result.categories)
    ? result.categories.filter((c) => c && typeof c === 'object')
    : [];
}

// A category can be cleaned when it is not one of the analysis categories and
// holds some bytes.
export function isCleanableCategory(category) {
  return !isAnalysisCategory(category) && totalOf(category) > 0;
}

export function isInfoItem(item) {
  return !!item && INFO_RULE_IDS.has(item.rule_id);
}

// Items shown in a category row.
export function visibleItems(category) {
  return itemsOf(category).filter((i) => sizeOf(i) > 0);
}

// The shown items that can be chosen: every shown item but the information-only ones.
export function selectableItems(category) {
  return visibleItems(category).filter((i) => !isInfoItem(i));
}

// What a category row shows and is ordered by: the bytes and the highest risk of the items that
// can be chosen. Information lines count for neither; a row of nothing but them has no size and
// no risk (`risk` null). The core's own category figures are left as they are.
export function rowFigures(category) {
  let bytes = 0;
  let risk = null;
  for (const item of selectableItems(category)) {
    bytes += sizeOf(item);
    if (risk === null || sortRank(item.risk_level) > sortRank(risk)) risk = item.risk_level;
  }
  return { bytes, risk };
}

function bySizeDescending(items) {
  return items
    .map((item, index) => ({ item, index }))
    .sort((a, b) => sizeOf(b.item) - sizeOf(a.item) || a.index - b.index)
    .map((e) => e.item);
}

// The lists of the view, computed from the result on every render.
export function deriveLists(result) {
  const all = categoriesOf(result);
  // A row without anything to choose ranks as an unknown risk of no size: after the others.
  const sorted = all
    .map((category, index) => ({ category, index, row: rowFigures(category) }))
    .sort(
      (a, b) =>
        sortRank(a.row.risk) - sortRank(b.row.risk) || b.row.bytes - a.row.bytes || a.index - b.index,
    )
    .map((e) => e.category);
  const cleanable = sorted.filter(isCleanableCategory);
  const selectable = [];
  for (const category of cleanable) {
    for (const item of selectableItems(category)) selectable.push(item.path);
  }
  const dirSpace = all.find((c) => c.id === DIR_SPACE);
  const ranking = bySizeDescending(itemsOf(dirSpace));
  const rankingMax = ranking.length > 0 ? sizeOf(ranking[0]) : 0;
  const migrate = all.find((c) => c.id === MIGRATE_SUGGESTION);
  const suggestions = bySizeDescending(itemsOf(migrate));
  const suggestionsTotal = suggestions.reduce((sum, i) => sum + sizeOf(i), 0);
  return { sorted, cleanable, selectable, ranking, rankingMax, suggestions, suggestionsTotal };
}

// The selection made when the view opens: every shown item of the "safe" categories.
export function initialSelection(result) {
  const selection = new Set();
  for (const category of categoriesOf(result)) {
    if (isAnalysisCategory(category) || category.risk_level !== 'safe') continue;
    for (const item of selectableItems(category)) selection.add(item.path);
  }
  return selection;
}

// Bytes of the selected items of the cleanable categories.
export function selectedBytes(cleanable, selection) {
  let sum = 0;
  for (const category of cleanable) {
    for (const item of selectableItems(category)) {
      if (selection.has(item.path)) sum += sizeOf(item);
    }
  }
  return sum;
}

export function countSelected(paths, selection) {
  let n = 0;
  for (const p of paths) if (selection.has(p)) n += 1;
  return n;
}

// "all", "some" or "none" of the category's selectable items are selected.
export function categoryCheckState(category, selection) {
  const paths = selectableItems(category).map((i) => i.path);
  const k = countSelected(paths, selection);
  if (paths.length > 0 && k === paths.length) return 'all';
  return k > 0 ? 'some' : 'none';
}

export function toggleItem(selection, path) {
  const next = new Set(selection);
  if (next.has(path)) next.delete(path);
  else next.add(path);
  return next;
}

export function toggleCategory(selection, category) {
  const paths = selectableItems(category).map((i) => i.path);
  const next = new Set(selection);
  if (paths.length > 0 && paths.every((p) => selection.has(p))) {
    for (const p of paths) next.delete(p);
  } else {
    for (const p of paths) next.add(p);
  }
  return next;
}

export function allSelected(selectable, selection) {
  return selectable.length > 0 && selectable.every((p) => selection.has(p));
}

// "全选": everything off when all is on, else exactly the selectable paths.
export function toggleAll(selectable, selection) {
  return allSelected(selectable, selection) ? new Set() : new Set(selectable);
}

export function hasDeepItem(category) {
  return visibleItems(category).some((i) => DEEP_RULE_IDS.has(i.rule_id));
}

// The name of an item line: its description, else the last part of its path.
export function itemName(item) {
  if (item && typeof item.description === 'string' && item.description) return item.description;
  const path = item && typeof item.path === 'string' ? item.path : '';
  if (!path) return '未知项目';
  const trimmed = path.replace(/[\\/]+$/, '');
  const parts = trimmed.split(/[\\/]/);
  return parts[parts.length - 1] || '';
}

// The selected items of the cleanable categories that are orphaned profiles.
export function selectedOrphanItems(cleanable, selection) {
  const found = [];
  for (const category of cleanable) {
    for (const item of itemsOf(category)) {
      if (item.rule_id === ORPHAN_PROFILE_RULE && selection.has(item.path)) found.push(item);
    }
  }
  return found;
}

const ICONS = {
  system: '\u{1F6E0}\u{FE0F}',
  system_temp: '\u{1F5C2}\u{FE0F}',
  vss: '\u{1F552}',
  downloads: '\u{2B07}\u{FE0F}',
  folder: '\u{1F4C1}',
  app_cache: '\u{1F4E6}',
  uninstall_residue: '\u{1F5D1}\u{FE0F}',
  browser_cache: '\u{1F310}',
  large_file: '\u{1F4C4}',
  log_files: '\u{1F4CB}',
  profile: '\u{1F465}',
  other: '\u{1F4C2}',
};

export function categoryIcon(icon) {
  return Object.prototype.hasOwnProperty.call(ICONS, icon) ? ICONS[icon] : ICONS.other;
}

const RISK_TAGS = {
  safe: { text: '安全', tone: 'safe' },
  low: { text: '低风险', tone: 'low' },
  medium: { text: '需确认', tone: 'caution' },
  high: { text: '高风险', tone: 'high' },
};

export function riskTag(level) {
  return Object.prototype.hasOwnProperty.call(RISK_TAGS, level) ? RISK_TAGS[level] : RISK_TAGS.safe;
}

// The n-th row (from 0) slides in after n × 60 ms; from the ninth on at once.
export function rowDelayMs(index) {
  return index < 8 ? index * 60 : 0;
}

export function percentOf(part, whole) {
  return whole > 0 ? (part / whole) * 100 : 0;
}
