const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

// Byte count as text: "512 B", "1.5 MB", at most TB ("1024.0 TB").
export function formatSize(bytes) {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes)) return '0 B';
  let value = bytes < 0 ? 0 : bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  if (unit === 0) return `${Math.round(value)} B`;
  return `${value.toFixed(1)} ${UNITS[unit]}`;
}
