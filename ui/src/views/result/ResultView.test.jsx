import { beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { fakeAnimationFrames } from '../../testing/fakeFrames.js';
import { flush } from '../../testing/mount.js';

vi.mock('../../lib/ipc.js', () => ({ invokeCommand: vi.fn(), subscribeEvent: vi.fn(() => () => {}) }));
const { invokeCommand } = await import('../../lib/ipc.js');
const { ResultView } = await import('./ResultView.jsx');
const { resetSupplementedSessions } = await import('./useSystemSupplements.js');

const MIB = 1024 * 1024;
const item = (path, size, extra = {}) => ({ path, size_bytes: size, risk_level: 'safe', rule_id: 'r', description: '', is_directory: true, ...extra });
const RESULT = {
  session_id: 's1',
  categories: [
    {
      id: 'system_temp',
      name: '系统临时文件',
      icon: 'system_temp',
      description: 'Windows 临时目录',
      risk_level: 'safe',
      total_bytes: 3 * MIB,
      items: [item('C:\\Windows\\Temp', 2 * MIB), item('C:\\Windows\\Prefetch\\', MIB), item('C:\\empty', 0)],
    },
    {
      id: 'orphan_profiles',
      name: '孤儿用户档案',
      icon: 'profile',
      description: '',
      risk_level: 'medium',
      total_bytes: 5 * MIB,
      items: [item('C:\\Users\\old', 5 * MIB, { rule_id: 'orphan-profile', risk_level: 'medium', description: '孤儿档案（SID: S-1）' })],
    },
    {
      id: 'vss_quota',
      name: '还原点存储配额',
      icon: 'vss',
      description: '',
      risk_level: 'medium',
      total_bytes: MIB,
      items: [item('C:\\System Volume Information', MIB, { rule_id: 'vss-resize-quota', kind: 'system-action', risk_level: 'medium' })],
    },
  ],
};

let frames;
let root;
let dispatch;
beforeEach(() => {
  resetSupplementedSessions();
  frames = fakeAnimationFrames();
  invokeCommand.mockReset();
  invokeCommand.mockImplementation(() => Promise.reject(new Error('Command not found')));
  dispatch = vi.fn();
  root = document.createElement('div');
  document.body.appendChild(root);
  act(() => render(<ResultView state={{ phase: 'RESULT', scanResult: RESULT, selectedDrive: 'C:' }} dispatch={dispatch} />, root));
});

const $ = (sel) => root.querySelector(sel);
const $$ = (sel) => [...root.querySelectorAll(sel)];
const click = (el) => act(() => el.click());
const rows = () => $$('.list-item');
const cleanButton = () => $('.result-clean');

describe('ResultView', () => {
  it('shows the header counted up to the safe selection, the rows and the select-all bar', () => {
    expect($('.result-title').textContent).toBe('扫描完成，发现以下可清理项目');
    frames.run(0);
    frames.run(1200);
    expect($('.result-estimate-size').textContent).toBe('3.0 MB');
    expect($('.result-selected-count').textContent).toBe('已选 2 项');
    expect(cleanButton().textContent).toBe('清理所选内容 (2)');
    expect(rows().map((r) => r.querySelector('.list-item-name').textContent)).toEqual(['系统临时文件', '孤儿用户档案', '还原点存储配额']);
    const first = rows()[0];
    expect(first.querySelector('.list-item-count').textContent).toBe('(2/2)');
    expect(first.querySelector('.risk-tag').textContent).toBe('安全');
    expect(first.querySelector('.list-item-deep')).toBeNull();
    expect(rows()[1].querySelector('.list-item-deep').textContent).toBe('深度');
    expect(rows()[1].querySelector('.list-item-count')).toBeNull();
    expect($$('.result-tab').map((t) => t.textContent)).toEqual(['可清理项目', '应用卸载']);
  });

  it('toggles a category from its box without opening the row, and opens the row elsewhere', () => {
    const first = rows()[0];
    click(first.querySelector('.check-box'));
    expect(first.querySelector('.list-item-body')).toBeNull();
    expect(cleanButton().textContent).toBe('清理所选内容 (0)');
    expect(cleanButton().disabled).toBe(true);
    click(first.querySelector('.list-item-row'));
    expect(first.querySelector('.list-item-description').textContent).toBe('Windows 临时目录');
    expect($$('.list-item-entry-name').map((e) => e.textContent)).toEqual(['Temp', 'Prefetch']);
    expect(first.querySelector('.list-item-entry').getAttribute('title')).toBe('C:\\Windows\\Temp');
    click(first.querySelectorAll('.list-item-entry .check-box')[1]);
    expect(first.querySelector('.check-box').indeterminate).toBe(true);
    expect(first.querySelector('.list-item-count').textContent).toBe('(1/2)');
    click($('.result-select-all .check-box'));
    expect($('.result-selected-count').textContent).toBe('已选 4 项');
    click($('.result-select-all .check-box'));
    expect($('.result-selected-count').textContent).toBe('已选 0 项');
  });

  it('opens folders but not system actions, and only warns when that fails', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    click(rows()[0].querySelector('.list-item-row'));
    click(rows()[2].querySelector('.list-item-row'));
    expect(rows()[2].querySelector('.list-item-open')).toBeNull();
    click(rows()[0].querySelector('.list-item-open'));
    expect(invokeCommand).toHaveBeenLastCalledWith('open_folder', { path: 'C:\\Windows\\Temp', isDirectory: true });
    await flush();
    expect(warn).toHaveBeenCalledWith('[ListItem] 打开文件夹失败:', expect.any(Error));
  });

  it('asks the clean for the selection', () => {
    click(cleanButton());
    expect(dispatch).toHaveBeenLastCalledWith({
      type: 'CLEAN_REQUESTED',
      payload: { selectedPaths: ['C:\\Windows\\Temp', 'C:\\Windows\\Prefetch\\'] },
    });
  });

  it('confirms orphan profiles first, behind the tick', () => {
    click(rows()[1].querySelector('.check-box'));
    click(cleanButton());
    expect($('.orphan-dialog .modal-title').textContent).toBe('备份并删除孤儿档案');
    expect($('.orphan-dialog-item').textContent).toBe('待清理：C:\\Users\\old（5.0 MB）');
    const confirm = () => [...$$('.orphan-dialog button')].find((b) => b.textContent === '确认并继续清理');
    expect(confirm().disabled).toBe(true);
    click([...$$('.orphan-dialog button')].find((b) => b.textContent === '取消'));
    expect($('.orphan-dialog')).toBeNull();
    expect(dispatch).not.toHaveBeenCalled();

    click(cleanButton());
    click($('.orphan-dialog-ack input'));
    click(confirm());
    expect($('.orphan-dialog')).toBeNull();
    expect(dispatch).toHaveBeenCalledWith({
      type: 'CLEAN_REQUESTED',
      payload: { selectedPaths: ['C:\\Windows\\Temp', 'C:\\Windows\\Prefetch\\', 'C:\\Users\\old'] },
    });
    // The tick is cleared for the next time.
    dispatch.mockClear();
    click(cleanButton());
    expect(confirm().disabled).toBe(true);
  });

  it('has no clean button on the applications tab', () => {
    click($$('.result-tab')[1]);
    expect($('.result-content').getAttribute('data-tab')).toBe('apps');
    expect(cleanButton()).toBeNull();
    click($$('.result-tab')[0]);
    expect(cleanButton()).not.toBeNull();
  });
});

describe('ResultView without cleanable categories', () => {
  it('says so and offers nothing to select', () => {
    act(() =>
      render(
        <ResultView
          state={{
            phase: 'RESULT',
            scanResult: {
              session_id: 's2',
              categories: [{ id: 'dir_space', name: 'd', risk_level: 'safe', total_bytes: 9, items: [item('C:\\Users\\t\\x', 9)] }],
            },
          }}
          dispatch={dispatch}
        />,
        root,
      ),
    );
    expect($('.result-empty').textContent).toBe('未发现可清理项目');
    expect($('.result-select-all')).toBeNull();
    expect(cleanButton().disabled).toBe(true);
    click($$('.result-tab').find((t) => t.textContent === '空间占用排行'));
    expect($('.result-note').textContent).toBe('以下为您的用户目录中占用空间最大的目录（仅作分析，不参与清理）');
    expect($('.result-bar-fill').style.width).toBe('100%');
  });
});

describe('ResultView with information-only items', () => {
  const GIB = 1024 * MIB;
  // The deep-system category as the scan gives it on the demo machine: the page file is there to
  // be known, not cleaned; a safe category lies beside it.
  const DEEP = {
    session_id: 's3',
    categories: [
      {
        id: 'system_temp',
        name: '系统临时文件',
        icon: 'system_temp',
        risk_level: 'safe',
        total_bytes: 3 * MIB,
        items: [item('C:\\Windows\\Temp', 3 * MIB)],
      },
      {
        id: 'deep_system',
        name: '深度系统清理',
        icon: 'system',
        risk_level: 'safe',
        total_bytes: 2 * GIB + 5 * MIB,
        items: [
          item('C:\\pagefile.sys', 2 * GIB, { rule_id: 'pagefile-info', is_directory: false, description: '虚拟内存页面文件' }),
          item('C:\\Windows\\Installer\\$PatchCache$', 5 * MIB, { rule_id: 'installer-patch-cache' }),
        ],
      },
      {
        id: 'pagefile_only',
        name: '页面文件',
        icon: 'system',
        risk_level: 'safe',
        total_bytes: GIB,
        items: [item('D:\\pagefile.sys', GIB, { rule_id: 'pagefile-info' })],
      },
    ],
  };

  beforeEach(() => {
    act(() => render(null, root));
    act(() => render(<ResultView state={{ phase: 'RESULT', scanResult: DEEP, selectedDrive: 'C:' }} dispatch={dispatch} />, root));
  });

  const row = (name) => rows().find((r) => r.querySelector('.list-item-name').textContent === name);

  it('shows them without a check box and counts them nowhere', () => {
    frames.run(0);
    frames.run(1200);
    // Initial selection: the safe categories' choosable items only.
    expect($('.result-estimate-size').textContent).toBe('8.0 MB');
    expect($('.result-selected-count').textContent).toBe('已选 2 项');
    expect(cleanButton().textContent).toBe('清理所选内容 (2)');
    const deep = row('深度系统清理');
    expect(deep.querySelector('.list-item-count').textContent).toBe('(1/1)');
    click(deep.querySelector('.list-item-row'));
    const entries = [...deep.querySelectorAll('.list-item-entry')];
    expect(entries.map((e) => e.getAttribute('title'))).toEqual(['C:\\pagefile.sys', 'C:\\Windows\\Installer\\$PatchCache$']);
    expect(entries[0].querySelector('.check-box')).toBeNull();
    expect(entries[0].querySelector('.check-box-none')).not.toBeNull();
    expect(entries[1].querySelector('.check-box')).not.toBeNull();
    // A category of information only has no box of its own either.
    const only = row('页面文件');
    expect(only.querySelector('.list-item-row .check-box')).toBeNull();
    expect(only.querySelector('.list-item-count')).toBeNull();
  });

  it('"全选" and the category box leave them out', () => {
    click($('.result-select-all .check-box'));
    expect($('.result-selected-count').textContent).toBe('已选 0 项');
    click(row('深度系统清理').querySelector('.list-item-row .check-box'));
    expect($('.result-selected-count').textContent).toBe('已选 1 项');
    click($('.result-select-all .check-box'));
    expect($('.result-selected-count').textContent).toBe('已选 2 项');
    frames.run(0);
    frames.run(5000);
    expect($('.result-estimate-size').textContent).toBe('8.0 MB');
    click(cleanButton());
    expect(dispatch).toHaveBeenLastCalledWith({
      type: 'CLEAN_REQUESTED',
      payload: { selectedPaths: ['C:\\Windows\\Installer\\$PatchCache$', 'C:\\Windows\\Temp'] },
    });
  });
});

describe('ResultView rows of information lines', () => {
  const GIB = 1024 * MIB;
  // As the core sends them: the deep-system total and its "high" come from the page file.
  const pagefile = item('C:\\pagefile.sys', 3.5 * GIB, { rule_id: 'pagefile-info', risk_level: 'high', is_directory: false });
  const RESULT_DEEP = {
    session_id: 's4',
    categories: [
      {
        id: 'pagefile_only',
        name: '页面文件',
        icon: 'system',
        risk_level: 'high',
        total_bytes: 3.5 * GIB,
        items: [pagefile],
      },
      {
        id: 'deep_system',
        name: '深度系统清理',
        icon: 'system',
        risk_level: 'high',
        total_bytes: 5 * GIB,
        items: [pagefile, item('C:\\Windows\\WinSxS', 1.5 * GIB, { rule_id: 'winsxs-component-store', risk_level: 'medium' })],
      },
    ],
  };

  it('size, tag and order by what can be chosen; a row of only information has neither', () => {
    act(() => render(null, root));
    act(() => render(<ResultView state={{ phase: 'RESULT', scanResult: RESULT_DEEP, selectedDrive: 'C:' }} dispatch={dispatch} />, root));
    const shown = rows().map((r) => [
      r.querySelector('.list-item-name').textContent,
      r.querySelector('.list-item-size')?.textContent ?? null,
      r.querySelector('.risk-tag')?.textContent ?? null,
    ]);
    expect(shown).toEqual([
      ['深度系统清理', '1.5 GB', '需确认'],
      ['页面文件', null, null],
    ]);
  });
});
