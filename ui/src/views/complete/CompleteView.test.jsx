import { beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { fakeAnimationFrames } from '../../testing/fakeFrames.js';
import { flush } from '../../testing/mount.js';
import { leftoverLines, restartLine } from './model.js';

vi.mock('../../lib/ipc.js', () => ({ invokeCommand: vi.fn() }));
vi.mock('../../api/host.js', () => ({ appWindow: { close: vi.fn(() => Promise.resolve()) } }));
const { invokeCommand } = await import('../../lib/ipc.js');
const { appWindow } = await import('../../api/host.js');
const { CompleteView } = await import('./CompleteView.jsx');

const GIB = 2 ** 30;
const MIB = 2 ** 20;

describe('what the clean left', () => {
  const skipped = (...reasons) => reasons.map((skip_reason) => ({ path: 'x', skip_reason }));
  const HINT = '，关闭相关程序后可再次清理';
  it.each([
    ['one of each reason', { skipped: skipped('file_in_use', 'permission_denied', 'path_too_long') },
      [`另有 3 个项目未能清理（1 个被程序占用、1 个只读或无权限）${HINT}`]],
    ['read-only is not in use', { skipped: skipped('permission_denied') }, ['另有 1 个项目未能清理（1 个只读或无权限）']],
    ['protected only', { skipped: skipped('system_protected') }, ['另有 1 个项目未能清理（1 个受系统保护）']],
    ['a running program', { skipped: skipped('process_running') }, [`另有 1 个项目未能清理${HINT}`]],
    ['other reasons only', { skipped: skipped('path_too_long', 'not_found') }, ['另有 2 个项目未能清理']],
    ['damaged entries', { skipped: [null, {}] }, ['另有 2 个项目未能清理']],
    ['files left in cleaned folders',
      { skipped: [], failed_file_counts: { file_in_use: 2, permission_denied: 3, system_protected: 1 } },
      [`另有 6 个文件未能删除（2 个被占用、3 个只读或无权限）${HINT}`]],
    ['read-only files only', { skipped: [], failed_file_counts: { permission_denied: 4 } },
      ['另有 4 个文件未能删除（4 个只读或无权限）']],
    ['both; the hint ends the last line',
      { skipped: skipped('system_protected'), failed_file_counts: { file_in_use: 1 } },
      ['另有 1 个项目未能清理（1 个受系统保护）', `另有 1 个文件未能删除（1 个被占用）${HINT}`]],
    ['odd counts', { skipped: [], failed_file_counts: { file_in_use: -1, permission_denied: 'x' } }, []],
    ['nothing', { skipped: [], failed_file_counts: {} }, []],
    ['no report', null, []],
  ])('%s', (_name, report, lines) => {
    expect(leftoverLines(report).map((l) => l.text)).toEqual(lines);
  });

  it.each([
    [{ restart_bytes: 3 * MIB }, '其中 3.0 MB 将在重启后释放'],
    [{ restart_bytes: 0 }, null],
    [{}, null],
    [null, null],
  ])('restart figure of %o', (report, text) => {
    expect(restartLine(report)).toBe(text);
  });
});

let frames;
let root;
let dispatch;

function show(report, disk, drive = 'D:') {
  invokeCommand.mockReset();
  invokeCommand.mockImplementation(() => ('error' in disk ? Promise.reject(disk.error) : Promise.resolve(disk.value)));
  act(() => render(<CompleteView state={{ phase: 'COMPLETE', cleanReport: report, selectedDrive: drive }} dispatch={dispatch} />, root));
}

beforeEach(() => {
  frames = fakeAnimationFrames();
  dispatch = vi.fn();
  root = document.createElement('div');
  document.body.appendChild(root);
});

const $ = (sel) => root.querySelector(sel);
const texts = (sel) => [...root.querySelectorAll(sel)].map((e) => e.textContent);

describe('CompleteView', () => {
  it.each([
    [
      'the usual case',
      { freed_bytes: 512 * MIB, actual_freed_bytes: 500 * MIB, skipped: [] },
      { total_bytes: 100 * GIB, free_bytes: 20 * GIB },
      { freed: '512.0 MB', actual: '本次实际释放 500.0 MB（系统实测）', bars: ['19.5 GB 可用', '20.0 GB 可用'], widths: ['19.5%', '20%'] },
    ],
    [
      'no measured size',
      { freed_bytes: MIB, skipped: [] },
      { total_bytes: 4 * GIB, free_bytes: 2 * GIB },
      { freed: '1.0 MB', actual: undefined, bars: ['2.0 GB 可用', '2.0 GB 可用'], widths: ['49.9755859375%', '50%'] },
    ],
    [
      'a measured size of 0',
      { freed_bytes: 0, actual_freed_bytes: 0, skipped: [] },
      { total_bytes: 4 * GIB, free_bytes: GIB },
      { freed: '0 B', actual: '本次实际释放 0 B（系统实测）', bars: ['1.0 GB 可用', '1.0 GB 可用'], widths: ['25%', '25%'] },
    ],
    [
      'more freed than is free now',
      { freed_bytes: 3 * GIB, skipped: [] },
      { total_bytes: 4 * GIB, free_bytes: GIB },
      { freed: '3.0 GB', actual: undefined, bars: ['0 B 可用', '1.0 GB 可用'], widths: ['0%', '25%'] },
    ],
    [
      'a drive of size 0',
      { freed_bytes: 10, skipped: [] },
      { total_bytes: 0, free_bytes: 0 },
      { freed: '10 B', actual: undefined, bars: ['0 B 可用', '0 B 可用'], widths: ['0%', '0%'] },
    ],
  ])('shows %s', async (_name, report, disk, want) => {
    show(report, { value: disk });
    await flush();
    expect(invokeCommand.mock.calls).toEqual([['get_disk_info', { drive: 'D:' }]]);
    frames.run(0);
    frames.run(1200);
    expect($('.complete-title').textContent).toBe('清理完成');
    expect($('.complete-label').textContent).toBe('已为您安全释放');
    expect($('.complete-freed').textContent).toBe(want.freed);
    expect($('.complete-actual')?.textContent).toBe(want.actual);
    expect(texts('.complete-bar-label')).toEqual(['清理前', '清理后']);
    expect(texts('.complete-bar-text')).toEqual(want.bars);
    expect([...root.querySelectorAll('.complete-bar-fill')].map((e) => e.style.width)).toEqual(want.widths);
    expect($('.complete-safe').textContent).toBe('安全清理完成，未触及任何系统核心文件');
    expect($('.complete-skipped')).toBeNull();
    expect($('.complete-failed-files')).toBeNull();
    expect($('.complete-restart')).toBeNull();
  });

  it('draws the scale in quarters of the drive', async () => {
    show({ freed_bytes: 0, skipped: [] }, { value: { total_bytes: 100 * GIB, free_bytes: 0 } });
    await flush();
    expect(texts('.complete-scale span')).toEqual(['0 B', '25.0 GB', '50.0 GB', '75.0 GB', '100.0 GB']);
  });

  it('leaves out the bars when the disk cannot be read, and warns on the console', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    show({ freed_bytes: 5, skipped: [{ skip_reason: 'file_in_use' }] }, { error: new Error('磁盘不存在') });
    await flush();
    expect(warn).toHaveBeenCalledWith('[CompleteView] 获取磁盘信息失败:', expect.any(Error));
    expect($('.complete-drive')).toBeNull();
    expect($('.complete-safe')).not.toBeNull();
    expect($('.complete-skipped').textContent).toBe('另有 1 个项目未能清理（1 个被程序占用），关闭相关程序后可再次清理');
  });

  it('names the files left in cleaned folders and what waits for the restart', async () => {
    show(
      { freed_bytes: 10 * MIB, restart_bytes: 2 * MIB, skipped: [], failed_file_counts: { permission_denied: 2, file_in_use: 1 } },
      { value: { total_bytes: 4 * GIB, free_bytes: GIB } },
    );
    await flush();
    frames.run(0);
    frames.run(1200);
    expect($('.complete-freed').textContent).toBe('10.0 MB');
    expect($('.complete-restart').textContent).toBe('其中 2.0 MB 将在重启后释放');
    expect($('.complete-skipped')).toBeNull();
    expect($('.complete-failed-files').textContent).toBe('另有 3 个文件未能删除（1 个被占用、2 个只读或无权限），关闭相关程序后可再次清理');
  });

  it('shows 0 B freed without a report', async () => {
    show(null, { value: { total_bytes: GIB, free_bytes: GIB } });
    await flush();
    frames.run(0);
    expect($('.complete-freed').textContent).toBe('0 B');
    expect(texts('.complete-bar-text')).toEqual(['1.0 GB 可用', '1.0 GB 可用']);
  });

  it('finishes back home or closes the window', async () => {
    show({ freed_bytes: 0, skipped: [] }, { value: { total_bytes: 1, free_bytes: 1 } });
    const button = (t) => [...root.querySelectorAll('button')].find((b) => b.textContent === t);
    act(() => button('完成').click());
    expect(dispatch).toHaveBeenCalledWith({ type: 'EXIT' });
    act(() => button('退出程序').click());
    expect(appWindow.close).toHaveBeenCalledTimes(1);
  });
});
