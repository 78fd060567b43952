import { beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { flush } from '../testing/mount.js';
import { deferred } from '../testing/deferred.js';

const listeners = new Map();
vi.mock('../lib/ipc.js', () => ({
  invokeCommand: vi.fn(),
  subscribeEvent: vi.fn((event, handler) => {
    listeners.set(event, handler);
    return () => listeners.delete(event);
  }),
}));
vi.mock('./Toast.jsx', () => ({ toast: vi.fn() }));
const { invokeCommand } = await import('../lib/ipc.js');
const { toast } = await import('./Toast.jsx');
const { UpdateDialog } = await import('./UpdateDialog.jsx');

const NEWER = {
  available: true,
  currentVersion: '1.1.0',
  latestVersion: '1.2.0',
  releaseNotes: '<img src=x onerror=alert(1)>修复\n第二行',
  releaseDate: null,
};
const LATEST = { available: false, currentVersion: '1.1.0', latestVersion: '1.1.0', releaseNotes: null, releaseDate: null };

function mount(open, onClose = vi.fn()) {
  const root = document.createElement('div');
  document.body.appendChild(root);
  const draw = (o) => act(() => render(<UpdateDialog open={o} onClose={onClose} />, root));
  draw(open);
  return {
    onClose,
    draw,
    $: (s) => root.querySelector(s),
    $$: (s) => [...root.querySelectorAll(s)],
    buttons: () => [...root.querySelectorAll('.update-footer button')].map((b) => b.textContent),
    click: (text) => act(() => [...root.querySelectorAll('button')].find((b) => b.textContent === text).click()),
    unmount: () => {
      act(() => render(null, root));
      root.remove();
    },
  };
}

const emit = (event, payload) => act(() => listeners.get(event)(payload));

beforeEach(() => {
  invokeCommand.mockReset();
  toast.mockReset();
  listeners.clear();
});

describe('UpdateDialog', () => {
  it('checks on opening, offers the newer version with its notes as text, and installs it', async () => {
    const check = deferred();
    invokeCommand.mockReturnValueOnce(check.promise);
    const d = mount(true);
    expect(d.$('.update-title').textContent).toBe('正在检查更新…');
    expect(d.$('.update-footer').textContent).toBe('正在连接更新服务器…');
    await act(async () => check.resolve(NEWER));
    await flush();
    expect(d.$('.update-title').textContent).toBe('发现新版本');
    expect(d.$('.update-versions').textContent).toBe('当前版本 1.1.0 → v1.2.0');
    expect(d.$('.update-latest').textContent).toBe('v1.2.0');
    expect(d.$('.update-notes-title').textContent).toBe('更新内容');
    expect(d.$('.update-notes').textContent).toBe(NEWER.releaseNotes);
    expect(d.$('.update-notes img')).toBeNull();
    expect(d.buttons()).toEqual(['稍后', '立即更新']);

    const install = deferred();
    invokeCommand.mockReturnValueOnce(install.promise);
    d.click('立即更新');
    expect(invokeCommand).toHaveBeenLastCalledWith('download_and_install_update');
    expect(d.$('.update-percent').textContent).toBe('0%');
    expect(d.$('.update-close')).toBeNull();
    expect(d.$('.update-footer').textContent).toBe('请勿关闭应用，更新完成后将自动重启');
    emit('update://progress', 42.6);
    expect(d.$('.update-percent').textContent).toBe('43%');
    expect(d.$('.update-bar-fill').style.width).toBe('43%');
    act(() => d.$('.update-mask').click());
    expect(d.onClose).not.toHaveBeenCalled();
    emit('update://progress', undefined);
    expect(d.$('.update-percent').textContent).toBe('0%');
    emit('update://done', null);
    expect(toast).toHaveBeenCalledWith('更新已安装，即将重启…');
    expect(d.$('.update-percent')).toBeNull();
    await act(async () => install.resolve(null));
    d.unmount();
  });

  it('closes with a toast when nothing newer exists', async () => {
    invokeCommand.mockResolvedValueOnce(LATEST);
    const d = mount(true);
    await flush();
    expect(toast).toHaveBeenCalledWith('当前已是最新版本');
    expect(d.onClose).toHaveBeenCalledTimes(1);
    d.unmount();
  });

  it('shows a failed check with the close button', async () => {
    invokeCommand.mockRejectedValueOnce(new Error('检查更新失败：无法连接'));
    const d = mount(true);
    await flush();
    expect(d.$('.update-error').textContent).toBe('检查更新失败：无法连接');
    expect(toast).toHaveBeenCalledWith('检查更新失败：无法连接');
    expect(d.$('.update-title').textContent).toBe('检查更新');
    expect(d.buttons()).toEqual(['关闭']);
    d.click('关闭');
    expect(d.onClose).toHaveBeenCalledTimes(1);
    d.unmount();
  });

  it.each([
    ['检查更新失败：无法连接', '检查更新失败：无法连接'],
    ['初始化更新器失败：公钥无效', '检查更新失败：初始化更新器失败：公钥无效'],
    ['', '检查更新失败'],
  ])('says a failed check once: %j gives the toast %j', async (message, shown) => {
    invokeCommand.mockRejectedValueOnce(new Error(message));
    const d = mount(true);
    await flush();
    expect(toast).toHaveBeenCalledWith(shown);
    d.unmount();
  });

  it('keeps the dialog open after a failed download, offering it again', async () => {
    invokeCommand.mockResolvedValueOnce(NEWER).mockRejectedValueOnce(new Error('下载或安装更新失败：下载不完整'));
    const d = mount(true);
    await flush();
    d.click('立即更新');
    await flush();
    expect(d.$('.update-error').textContent).toBe('下载或安装更新失败：下载不完整');
    expect(toast).toHaveBeenCalledWith('更新失败：下载或安装更新失败：下载不完整');
    expect(d.buttons()).toEqual(['稍后', '立即更新']);
    expect(d.onClose).not.toHaveBeenCalled();
    d.click('稍后');
    expect(d.onClose).toHaveBeenCalledTimes(1);
    d.unmount();
  });

  it('checks again each time it opens, and nothing while closed', async () => {
    invokeCommand.mockResolvedValue(NEWER);
    const d = mount(false);
    await flush();
    expect(invokeCommand).not.toHaveBeenCalled();
    expect(d.$('.update-mask')).toBeNull();
    d.draw(true);
    await flush();
    act(() => d.$('.update-mask').click());
    expect(d.onClose).toHaveBeenCalledTimes(1);
    d.draw(false);
    d.draw(true);
    await flush();
    expect(invokeCommand.mock.calls).toEqual([['check_update'], ['check_update']]);
    d.unmount();
  });
});
