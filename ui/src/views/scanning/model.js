// The scan request sent by the scanning view for a drive such as "C:".
export function buildScanConfig(drive) {
  return {
    target_drive: drive,
    target_paths: [`${drive}\\`],
    category_filter: [],
    include_large_files: true,
    include_system_dirs: false,
    min_file_size: 0,
    thread_count: 4,
    include_migration: true,
  };
}

const DRIVE_PATH = /^[A-Za-z]:\\/;

// What the scanning view shows for a progress event: a real path when the
// scanner reports one, else the scanner's phase, else whatever it sent.
export function progressText(event) {
  const path = event && typeof event.current_path === 'string' ? event.current_path : '';
  const phase = event && typeof event.phase === 'string' ? event.phase : '';
  if (DRIVE_PATH.test(path)) return path;
  if (phase) return phase;
  return path;
}

export const PREPARING_TEXT = '正在准备扫描...';
