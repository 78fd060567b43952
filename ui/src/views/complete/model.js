import { formatSize } from '../../lib/format.js';

function num(v) {
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

export function freedOf(report) {
  return (report && num(report.freed_bytes)) || 0;
}

// The measured size, or null when the report carries none.
export function actualFreedOf(report) {
  return report ? num(report.actual_freed_bytes) : null;
}

// The drive before and after the clean, from the freed bytes and a
// get_disk_info answer; null without figures.
export function driveFigures(freed, disk) {
  if (!disk || typeof disk !== 'object') return null;
  const after = num(disk.free_bytes);
  const total = num(disk.total_bytes);
  if (after === null || total === null) return null;
  const before = Math.max(0, after - freed);
  const share = (v) => (total > 0 ? (v / total) * 100 : 0);
  return {
    before,
    after,
    total,
    beforePercent: share(before),
    afterPercent: share(after),
    scale: [0, 1, 2, 3, 4].map((k) => formatSize((total * k) / 4)),
  };
}

const IN_USE = new Set(['file_in_use', 'permission_denied']);

// "另有 n 个项目未能清理（…），关闭相关程序后可再次清理", or null when nothing was skipped.
export function skippedSummary(report) {
  const skipped = report && Array.isArray(report.skipped) ? report.skipped : [];
  if (skipped.length === 0) return null;
  let inUse = 0;
  let isProtected = 0;
  for (const entry of skipped) {
    const reason = entry && typeof entry === 'object' ? entry.skip_reason : undefined;
    if (IN_USE.has(reason)) inUse += 1;
    else if (reason === 'system_protected') isProtected += 1;
  }
  const parts = [];
  if (inUse > 0) parts.push(`${inUse} 个被程序占用`);
  if (isProtected > 0) parts.push(`${isProtected} 个受系统保护`);
  const why = parts.length > 0 ? `（${parts.join('、')}）` : '';
  return `另有 ${skipped.length} 个项目未能清理${why}，关闭相关程序后可再次清理`;
}
