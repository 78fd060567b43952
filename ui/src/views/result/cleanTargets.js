import { isCleanableCategory, isInfoItem } from './model.js';

// The clean targets of a selection. The selection is keyed by path, so a path
// that also stands in the folder ranking or the move suggestions must not go
// out a second time under their information-only ids: only the cleanable
// categories are walked, in the result's own order; a path in two of them
// gives two targets, each under its own rule.
export function buildCleanTargets(result, selectedPaths) {
  const categories = result && Array.isArray(result.categories) ? result.categories : [];
  const selected = new Set(Array.isArray(selectedPaths) ? selectedPaths : []);
  const targets = [];
  for (const category of categories) {
    if (!category || typeof category !== 'object' || !isCleanableCategory(category)) continue;
    const items = Array.isArray(category.items) ? category.items : [];
    for (const item of items) {
      if (!item || typeof item !== 'object' || !selected.has(item.path)) continue;
      if (isInfoItem(item)) continue;
      const size = item.size_bytes;
      const target = {
        path: item.path,
        sizeBytes: typeof size === 'number' && Number.isFinite(size) ? size : 0,
        category: category.id,
        ruleId: typeof item.rule_id === 'string' ? item.rule_id : '',
      };
      // A duplicate goes only while its kept copy stays: the core checks the copy it names.
      if (typeof item.kept_path === 'string') target.keptPath = item.kept_path;
      targets.push(target);
    }
  }
  return targets;
}
