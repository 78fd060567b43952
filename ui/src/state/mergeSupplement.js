const MERGE_RANK = { safe: 0, low: 1, medium: 2, high: 3 };

function mergeRank(level) {
  return Object.prototype.hasOwnProperty.call(MERGE_RANK, level) ? MERGE_RANK[level] : 0;
}

function sizeOf(item) {
  const n = item ? item.size_bytes : 0;
  return typeof n === 'number' && Number.isFinite(n) ? n : 0;
}

// Merges a late category (deep-system analysis, restore-point quota, orphaned
// profiles) into the scan result of the same session. Returns the new result,
// or null when the supplement does not belong to this result or carries nothing.
export function mergeSupplement(result, supplement) {
  if (!result || !supplement || typeof supplement !== 'object') return null;
  const sid = supplement.session_id;
  if (!sid || sid !== result.session_id) return null;
  const id = supplement.category_id;
  if (!id) return null;
  if (!Array.isArray(supplement.items) || supplement.items.length === 0) return null;

  const categories = Array.isArray(result.categories) ? result.categories.slice() : [];
  let index = categories.findIndex((c) => c && c.id === id);
  if (index >= 0) {
    const old = categories[index];
    const oldItems = Array.isArray(old.items) ? old.items : [];
    categories[index] = { ...old, items: [...oldItems, ...supplement.items] };
  } else {
    categories.push({
      id,
      name: supplement.name || id,
      icon: supplement.icon || 'system',
      description: supplement.description || '',
      items: supplement.items.slice(),
    });
    index = categories.length - 1;
  }

  const cat = categories[index];
  let top = 'safe';
  let topRank = 0;
  for (const item of cat.items) {
    const level = item ? item.risk_level : undefined;
    const r = mergeRank(level);
    if (r > topRank) {
      topRank = r;
      top = level;
    }
  }
  categories[index] = {
    ...cat,
    total_bytes: cat.items.reduce((sum, item) => sum + sizeOf(item), 0),
    risk_level: top,
  };

  let totalBytes = 0;
  let totalItems = 0;
  for (const c of categories) {
    const t = c ? c.total_bytes : 0;
    totalBytes += typeof t === 'number' && Number.isFinite(t) ? t : 0;
    totalItems += c && Array.isArray(c.items) ? c.items.length : 0;
  }
  return { ...result, categories, total_bytes: totalBytes, total_items: totalItems };
}
