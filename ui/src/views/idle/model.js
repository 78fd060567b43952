import { colors } from '../../lib/theme.js';

const GIB = 1073741824;

function num(v) {
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

// Figures of the ring from a get_disk_info answer, or null when it holds none.
export function diskFigures(info) {
  if (!info || typeof info !== 'object') return null;
  const total = num(info.total_bytes);
  const free = num(info.free_bytes);
  const usage = num(info.usage_percent);
  if (total === null || free === null || usage === null) return null;
  return { totalGb: total / GIB, freeGb: free / GIB, freePercent: 100 - usage };
}

export function spaceStatus(freePercent) {
  if (freePercent > 30) return { color: colors.safe, text: '空间充足' };
  if (freePercent >= 10) return { color: colors.low, text: '空间紧张' };
  return { color: colors.caution, text: '空间严重不足' };
}

export function detailLine(drive, figures) {
  return `${drive} 总容量 ${figures.totalGb.toFixed(1)} GB · 剩余 ${figures.freeGb.toFixed(1)} GB`;
}

function findDrive(drives, letter) {
  return Array.isArray(drives) ? drives.find((d) => d && d.letter === letter) : undefined;
}

// Text of the selector's button for a drive letter.
export function driveLabel(drives, letter) {
  const d = findDrive(drives, letter);
  if (d && d.volume_label) return `${letter} ${d.volume_label}`;
  if (d && d.drive_type === 'removable') return `${letter} 可移动磁盘`;
  return `${letter} 本地磁盘`;
}

// Name shown next to the letter in the drop-down.
export function driveName(d) {
  if (d.volume_label) return d.volume_label;
  if (d.drive_type === 'removable') return '可移动磁盘';
  return '本地磁盘';
}

// "12 GB 可用 / 100 GB" for a drive with a known size, else null.
export function driveSpaceText(d) {
  const total = num(d.total_bytes);
  if (total === null || total <= 0) return null;
  const free = num(d.free_bytes) ?? 0;
  return `${(free / GIB).toFixed(0)} GB 可用 / ${(total / GIB).toFixed(0)} GB`;
}
