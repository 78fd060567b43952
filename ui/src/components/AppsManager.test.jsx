import { beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { flush } from '../testing/mount.js';
import { deferred } from '../testing/deferred.js';

vi.mock('../lib/ipc.js', () => ({ invokeCommand: vi.fn(), subscribeEvent: vi.fn(() => () => {}) }));
vi.mock('./Toast.jsx', () => ({ toast: vi.fn() }));
const { invokeCommand } = await import('../lib/ipc.js');
const { toast } = await import('./Toast.jsx');
const { AppsManager, detailLine, filterApps, formatInstallDate, initialOf } = await import('./AppsManager.jsx');

const MIB = 1024 * 1024;
const APPS = [
  { name: 'Visual Studio Code', publisher: 'Microsoft Corporation', version: '1.90.0', sizeBytes: 300 * MIB, installDate: '20240105', canUninstall: true, keyName: 'vscode', source: 'HKCU' },
  { name: '7-Zip', publisher: 'Igor', version: '', sizeBytes: 5 * MIB, installDate: '2024-01-05', canUninstall: true, keyName: '7-Zip', source: 'HKLM64' },
  { name: 'driver', publisher: '', version: '2', sizeBytes: 0, installDate: '', canUninstall: false, keyName: 'drv', source: 'HKLM32' },
];

function mount(props) {
  const root = document.createElement('div');
  document.body.appendChild(root);
  act(() => render(<AppsManager {...props} />, root));
  return {
    root,
    $: (s) => root.querySelector(s),
    $$: (s) => [...root.querySelectorAll(s)],
    rerender: (p) => act(() => render(<AppsManager {...p} />, root)),
    unmount: () => {
      act(() => render(null, root));
      root.remove();
    },
  };
}

beforeEach(() => {
  invokeCommand.mockReset();
  toast.mockReset();
});

describe('AppsManager helpers', () => {
  it('filters by name or publisher, trimmed and in any case', () => {
    const names = (q) => filterApps(APPS, q).map((a) => a.name);
    expect(names('')).toEqual(['Visual Studio Code', '7-Zip', 'driver']);
    expect(names('  CODE ')).toEqual(['Visual Studio Code']);
    expect(names('igor')).toEqual(['7-Zip']);
    expect(names('microsoft')).toEqual(['Visual Studio Code']);
    expect(names('nothing')).toEqual([]);
    expect(filterApps([{ name: 'x' }], 'pub')).toEqual([]);
  });

  it('writes eight-digit install dates with hyphens and leaves others alone', () => {
    expect(formatInstallDate('20240105')).toBe('2024-01-05');
    expect(formatInstallDate('2024-01-05')).toBe('2024-01-05');
    expect(formatInstallDate('202401')).toBe('202401');
    expect(formatInstallDate('2024010512')).toBe('2024010512');
    expect(detailLine(APPS[0])).toBe('Microsoft Corporation · v1.90.0 · 安装于 2024-01-05');
    expect(detailLine(APPS[1])).toBe('Igor · 安装于 2024-01-05');
    expect(detailLine(APPS[2])).toBe('未知发布者 · v2');
  });
});

describe('initialOf', () => {
  // The tile shows a whole first character: never half of a surrogate pair (a name that begins
  // outside the Basic Multilingual Plane), nor a letter torn from its combining mark.
  it.each([
    ['visual Studio', 'V'],
    ['微信', '微'],
    ['\u{1D49C}pp Suite', '\u{1D49C}'],
    ['\u{20BB7}野家', '\u{20BB7}'],
    ['\u{1F600} Smile', '\u{1F600}'],
    ['e\u0301clair', 'E\u0301'],
    ['\u{1F1E8}\u{1F1F3} Flags', '\u{1F1E8}\u{1F1F3}'],
    ['', '?'],
    [null, '?'],
  ])('%s -> %s', (name, initial) => {
    const shown = initialOf(name);
    expect(shown).toBe(initial);
    expect(shown.isWellFormed()).toBe(true);
  });
});

describe('AppsManager', () => {
  it('loads the drive list, shows the header and rows, and searches', async () => {
    invokeCommand.mockResolvedValue(APPS);
    const m = mount({ active: true, drive: 'D:' });
    expect(m.$('.apps-state').textContent).toBe('正在读取已安装应用…');
    await flush();
    expect(invokeCommand).toHaveBeenCalledWith('get_installed_apps', { drive: 'D:' });
    expect(m.$('.apps-summary').textContent).toBe('D: 盘共 3 个应用 合计占用 305.0 MB');
    expect(m.$$('.apps-name').map((n) => n.textContent)).toEqual(['Visual Studio Code', '7-Zip', 'driver']);
    expect(m.$$('.apps-avatar').map((n) => n.textContent)).toEqual(['V', '7', 'D']);
    expect(m.$$('.apps-size').map((n) => n.textContent)).toEqual(['300.0 MB', '5.0 MB', '—']);
    const buttons = m.$$('.apps-uninstall');
    expect(buttons.map((b) => [b.disabled, b.title])).toEqual([
      [false, '启动该应用的卸载程序'],
      [false, '启动该应用的卸载程序'],
      [true, '该应用没有可用的卸载命令'],
    ]);
    expect(m.$('.apps-hint').textContent).toBe(
      '仅展示安装在 D: 盘的软件。卸载将打开应用自带的卸载向导，请在其中确认；移除不再使用的应用可释放大量空间。',
    );
    const search = m.$('.apps-search');
    expect(search.placeholder).toBe('搜索应用名称或发布者…');
    act(() => {
      search.value = 'ZIP';
      search.dispatchEvent(new Event('input'));
    });
    expect(m.$$('.apps-name').map((n) => n.textContent)).toEqual(['7-Zip']);
    act(() => {
      search.value = 'none';
      search.dispatchEvent(new Event('input'));
    });
    expect(m.$('.apps-empty').textContent).toBe('没有匹配的应用');
    expect(invokeCommand).toHaveBeenCalledTimes(1);
    m.unmount();
  });

  it.each([
    ['D:', [], '未发现安装在 D: 盘的软件', 'D: 盘共 0 个应用', { drive: 'D:' }],
    ['', [], '未发现可管理的应用', '共 0 个应用', {}],
    ['', { not: 'a list' }, '未发现可管理的应用', '共 0 个应用', {}],
  ])('shows the empty list of drive "%s" with its header', async (drive, answer, empty, header, args) => {
    invokeCommand.mockResolvedValue(answer);
    const m = mount({ active: true, drive });
    await flush();
    expect(invokeCommand).toHaveBeenCalledWith('get_installed_apps', args);
    expect(m.$('.apps-empty').textContent).toBe(empty);
    expect(m.$('.apps-summary').textContent).toBe(header);
    m.unmount();
  });

  it('shows a failure with a retry and loads again only when asked', async () => {
    invokeCommand.mockRejectedValueOnce(new Error('注册表不可读')).mockRejectedValueOnce(new Error(''));
    const m = mount({ active: true, drive: 'C:' });
    await flush();
    expect(m.$('.apps-error span').textContent).toBe('注册表不可读');
    await flush();
    expect(invokeCommand).toHaveBeenCalledTimes(1);
    act(() => m.$('.apps-retry').click());
    await flush();
    expect(m.$('.apps-error span').textContent).toBe('获取应用列表失败');
    invokeCommand.mockResolvedValueOnce(APPS);
    act(() => m.$('.apps-retry').click());
    await flush();
    expect(m.$$('.apps-row').length).toBe(3);
    expect(invokeCommand).toHaveBeenCalledTimes(3);
    m.unmount();
  });

  it('starts an uninstaller once, shows "启动中…" for that row only, and toasts the outcome', async () => {
    invokeCommand.mockResolvedValueOnce(APPS);
    const m = mount({ active: true, drive: '' });
    await flush();
    const started = deferred();
    invokeCommand.mockReturnValueOnce(started.promise);
    act(() => m.$$('.apps-uninstall')[1].click());
    expect(m.$$('.apps-uninstall').map((b) => [b.textContent, b.disabled])).toEqual([
      ['卸载', false],
      ['启动中…', true],
      ['卸载', true],
    ]);
    act(() => m.$$('.apps-uninstall')[1].click());
    expect(invokeCommand).toHaveBeenLastCalledWith('uninstall_app', { keyName: '7-Zip', source: 'HKLM64' });
    await act(async () => started.resolve(null));
    await flush();
    expect(toast).toHaveBeenCalledWith('已启动「7-Zip」的卸载程序，请按向导完成');
    expect(m.$$('.apps-uninstall')[1].textContent).toBe('卸载');

    invokeCommand.mockRejectedValueOnce(new Error('卸载程序不存在或已被删除：C:\\x.exe'));
    act(() => m.$$('.apps-uninstall')[0].click());
    await flush();
    invokeCommand.mockRejectedValueOnce(new Error(''));
    act(() => m.$$('.apps-uninstall')[0].click());
    await flush();
    expect(toast.mock.calls.slice(1)).toEqual([['卸载程序不存在或已被删除：C:\\x.exe'], ['启动卸载程序失败']]);
    // The disabled row starts nothing; the list is not loaded again.
    act(() => m.$$('.apps-uninstall')[2].click());
    expect(invokeCommand.mock.calls.map((c) => c[0])).toEqual([
      'get_installed_apps',
      'uninstall_app',
      'uninstall_app',
      'uninstall_app',
    ]);
    m.unmount();
  });

  it('loads again when the drive changes', async () => {
    invokeCommand.mockResolvedValue(APPS);
    const m = mount({ active: true, drive: 'C:' });
    await flush();
    m.rerender({ active: true, drive: 'D:' });
    await flush();
    expect(invokeCommand.mock.calls).toEqual([
      ['get_installed_apps', { drive: 'C:' }],
      ['get_installed_apps', { drive: 'D:' }],
    ]);
    m.unmount();
  });
});
