import { describe, expect, it } from 'vitest';
import { formatSize } from './format.js';
import { formatDuration, perfLine } from './perf.js';

describe('formatSize', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1572864, '1.5 MB'],
    [5 * 2 ** 30, '5.0 GB'],
    [2 ** 40, '1.0 TB'],
    [2 ** 50, '1024.0 TB'],
    [-5, '0 B'],
    [undefined, '0 B'],
    [null, '0 B'],
    ['1024', '0 B'],
    [NaN, '0 B'],
    [Infinity, '0 B'],
  ])('%s -> %s', (n, text) => {
    expect(formatSize(n)).toBe(text);
  });
});

describe('perf lines', () => {
  it.each([
    [0, '0ms'],
    [12.4, '12ms'],
    [999.4, '999ms'],
    [1000, '1.00s'],
    [12345, '12.35s'],
  ])('duration %s -> %s', (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  it('writes the label, the duration and the extra fields', () => {
    expect(perfLine('scan:invoke-total', 1500)).toBe('[PERF] scan:invoke-total 耗时 1.50s');
    expect(perfLine('clean:invoke-total', 20, { targets: 3 })).toBe('[PERF] clean:invoke-total 耗时 20ms {"targets":3}');
    expect(perfLine('x', 5, {})).toBe('[PERF] x 耗时 5ms');
  });
});
