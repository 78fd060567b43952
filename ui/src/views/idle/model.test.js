import { describe, expect, it } from 'vitest';
import { colors } from '../../lib/theme.js';
import { detailLine, diskFigures, driveLabel, driveName, driveSpaceText, spaceStatus } from './model.js';

const GIB = 2 ** 30;

describe('free-space status', () => {
  it.each([
    [100, colors.safe, '空间充足'],
    [30.01, colors.safe, '空间充足'],
    [30, colors.low, '空间紧张'],
    [10, colors.low, '空间紧张'],
    [9.9, colors.caution, '空间严重不足'],
    [0, colors.caution, '空间严重不足'],
  ])('%s %% free', (p, color, text) => {
    expect(spaceStatus(p)).toEqual({ color, text });
  });

  it('derives the figures from the disk answer (usage 70 is 30 % free)', () => {
    const f = diskFigures({ total_bytes: 100 * GIB, free_bytes: 30 * GIB, usage_percent: 70 });
    expect(f).toEqual({ totalGb: 100, freeGb: 30, freePercent: 30 });
    expect(spaceStatus(f.freePercent).text).toBe('空间紧张');
    expect(detailLine('C:', f)).toBe('C: 总容量 100.0 GB · 剩余 30.0 GB');
  });

  it.each([[null], [{}], [{ total_bytes: 1, free_bytes: 1 }], [{ total_bytes: '1', free_bytes: 1, usage_percent: 1 }]])(
    'has no figures for %o',
    (info) => {
      expect(diskFigures(info)).toBeNull();
    },
  );
});

describe('drive labels', () => {
  const drives = [
    { letter: 'C:', volume_label: '', drive_type: 'fixed', total_bytes: 100 * GIB, free_bytes: 20.6 * GIB },
    { letter: 'D:', volume_label: '数据', drive_type: 'fixed', total_bytes: 0, free_bytes: 0 },
    { letter: 'E:', volume_label: '', drive_type: 'removable', total_bytes: 16 * GIB, free_bytes: 8 * GIB },
  ];

  it.each([
    ['C:', 'C: 本地磁盘'],
    ['D:', 'D: 数据'],
    ['E:', 'E: 可移动磁盘'],
    ['F:', 'F: 本地磁盘'],
  ])('%s -> %s', (letter, text) => {
    expect(driveLabel(drives, letter)).toBe(text);
  });

  it('falls back to the local-disk label before the list has arrived', () => {
    expect(driveLabel([], 'C:')).toBe('C: 本地磁盘');
    expect(driveLabel(null, 'C:')).toBe('C: 本地磁盘');
  });

  it('writes the drop-down entries', () => {
    expect(drives.map(driveName)).toEqual(['本地磁盘', '数据', '可移动磁盘']);
    expect(drives.map(driveSpaceText)).toEqual(['21 GB 可用 / 100 GB', null, '8 GB 可用 / 16 GB']);
  });
});
