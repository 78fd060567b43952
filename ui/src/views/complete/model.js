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

const IN_USE_HINT = '关闭相关程序后可再次清理';

function countOf(value) {
  const n = num(value);
  return n !== null && n > 0 ? n : 0;
}

// "（a、b）" of the parts whose count is above 0, or '' when none is.
function parenthesis(parts) {
  const shown = parts.filter(([n]) => n > 0).map(([n, text]) => `${n} ${text}`);
  return shown.length > 0 ? `（${shown.join('、')}）` : '';
}

function reasonsOf(report) {
  const skipped = report && Array.isArray(report.skipped) ? report.skipped : [];
  return skipped.map((entry) => (entry && typeof entry === 'object' ? entry.skip_reason : undefined));
}

// "另有 n 个项目未能清理（…）" over the entries not cleaned, or null when there were none.
function itemsLine(report) {
  const reasons = reasonsOf(report);
  if (reasons.length === 0) return null;
  const count = (reason) => reasons.filter((r) => r === reason).length;
  const why = parenthesis([
    [count('file_in_use'), '个被程序占用'],
    [count('permission_denied'), '个只读或无权限'],
    [count('system_protected'), '个受系统保护'],
  ]);
  return `另有 ${reasons.length} 个项目未能清理${why}`;
}

function failedFileCounts(report) {
  const counts = report && report.failed_file_counts;
  return counts && typeof counts === 'object' ? counts : {};
}

// "另有 n 个文件未能删除（k 个被占用、m 个只读或无权限）" over the files the clean tried to delete
// and could not (cleaned folders included), or null when there were none.
function filesLine(report) {
  const counts = failedFileCounts(report);
  const total = Object.values(counts).reduce((sum, n) => sum + countOf(n), 0);
  if (total === 0) return null;
  const why = parenthesis([
    [countOf(counts.file_in_use), '个被占用'],
    [countOf(counts.permission_denied), '个只读或无权限'],
  ]);
  return `另有 ${total} 个文件未能删除${why}`;
}

// A program held something the clean wanted: an entry or a file in use, or a rule's program running.
function somethingInUse(report) {
  const reasons = reasonsOf(report);
  return (
    reasons.includes('file_in_use') || reasons.includes('process_running') || countOf(failedFileCounts(report).file_in_use) > 0
  );
}

// What the clean left, line by line ({kind: 'items' | 'files', text}); the hint to close programs
// ends the last line when something was in use.
export function leftoverLines(report) {
  const lines = [];
  const items = itemsLine(report);
  if (items) lines.push({ kind: 'items', text: items });
  const files = filesLine(report);
  if (files) lines.push({ kind: 'files', text: files });
  if (lines.length > 0 && somethingInUse(report)) lines[lines.length - 1].text += `，${IN_USE_HINT}`;
  return lines;
}

// "其中 {size} 将在重启后释放" when some of the freed bytes go only at the next restart, else null.
export function restartLine(report) {
  const bytes = report ? countOf(report.restart_bytes) : 0;
  return bytes > 0 ? `其中 ${formatSize(bytes)} 将在重启后释放` : null;
}
