import { beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { fakeAnimationFrames } from '../../testing/fakeFrames.js';
import { flush } from '../../testing/mount.js';
import { skippedSummary } from './model.js';

vi.mock('../../lib/ipc.js', () => ({ invokeCommand: vi.fn() }));
vi.mock('../../api/host.js', () => ({ appWindow: { close: vi.fn(() => Promise.resolve()) } }));
const { invokeCommand } = await import('../../lib/ipc.js');
const { appWindow } = await import('../../api/host.js');
const { CompleteView } = await import('./CompleteView.jsx');

const GIB = 2 ** 30;
const MIB = 2 ** 20;

describe('skipped summary', () => {
  const skipped = (...reasons) => ({ skipped: reasons.map((skip_reason) => ({ path: 'x', skip_reason })) });
  it.each([
    [skipped('file_in_use', 'permission_denied', 'path_too_long'), '另有 3 个项目未能清理（2 个被程序占用），关闭相关程序后可再次清理'],
    [skipped('system_protected'), '另有 1 个项目未能清理（1 个受系统保护），关闭相关程序后可再次清理'],
    [skipped('file_in_use', 'system_protected', 'system_protected'), '另有 3 个项目未能清理（1 个被程序占用、2 个受系统保护），关闭相关程序后可再次清理'],
    [skipped('path_too_long', 'not_found'), '另有 2 个项目未能清理，关闭相关程序后可再次清理'],
    [{ skipped: [null, {}] }, '另有 2 个项目未能清理，关闭相关程序后可再次清理'],
    [skipped(), null],
    [{}, null],
    [null, null],
  ])('%o → %s', (report, text) => {
    expect(skippedSummary(report)).toBe(text);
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
