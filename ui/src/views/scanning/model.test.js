import { describe, expect, it } from 'vitest';
import { buildScanConfig, progressText } from './model.js';

describe('buildScanConfig', () => {
  it('asks for a scan of the whole selected drive', () => {
    expect(JSON.stringify(buildScanConfig('D:'))).toBe(
      JSON.stringify({
        target_drive: 'D:',
        target_paths: ['D:\\'],
        category_filter: [],
        include_large_files: true,
        include_system_dirs: false,
        min_file_size: 0,
        thread_count: 4,
        include_migration: true,
      }),
    );
  });
});

describe('progressText', () => {
  it.each([
    [{ current_path: 'C:\\Windows', phase: '系统' }, 'C:\\Windows'],
    [{ current_path: 'd:\\Users\\a', phase: '' }, 'd:\\Users\\a'],
    [{ current_path: '浏览器缓存', phase: '正在扫描应用缓存' }, '正在扫描应用缓存'],
    [{ current_path: '浏览器缓存', phase: '' }, '浏览器缓存'],
    [{ current_path: 'C:', phase: '' }, 'C:'],
    [{ current_path: 'C:/x', phase: 'p' }, 'p'],
    [{ current_path: '', phase: '' }, ''],
    [{}, ''],
    [{ current_path: 5, phase: null }, ''],
  ])('%o -> %s', (event, text) => {
    expect(progressText(event)).toBe(text);
  });
});
