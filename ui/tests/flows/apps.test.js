// The apps tab and the update dialog in headless Chromium against the shell stand-in (see
// harness.js). The fake clock keeps the automatic update from starting unless a test moves it.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { DEFAULT_PLAN, calls, emit, openPage, settle, startBrowser, startServer } from './harness.js';

const MIB = 2 ** 20;
const APPS = [
  { name: 'Visual Studio Code', publisher: 'Microsoft Corporation', version: '1.90.0', sizeBytes: 300 * MIB, installDate: '20240105', canUninstall: true, keyName: 'vscode', source: 'HKCU' },
  { name: '7-Zip', publisher: 'Igor', version: '24.08', sizeBytes: 5 * MIB, installDate: '', canUninstall: true, keyName: '7-Zip', source: 'HKLM64' },
  { name: 'Runtime', publisher: '', version: '', sizeBytes: 0, installDate: '', canUninstall: false, keyName: '{GUID}', source: 'HKLM32' },
];
const NEWER = {
  available: true,
  currentVersion: '1.1.0',
  latestVersion: '1.2.0',
  releaseNotes: '<b>粗体</b> 与 <img src=x onerror="window.__pwned=1">',
  releaseDate: '2026-01-05T08:00:00Z',
};
const SCAN_RESULT = { session_id: 's', total_bytes: 0, total_items: 0, categories: [] };

let server;
let browser;
before(async () => {
  server = await startServer();
  browser = await startBrowser();
});
after(async () => {
  await browser.close();
  await server.close();
});

const toastShown = (page, text) => page.locator('.toast', { hasText: text }).waitFor();

async function open(plan) {
  const opened = await openPage(browser.context, server.url, { ...DEFAULT_PLAN, ...plan });
  await opened.page.getByText('空间充足').waitFor();
  return opened;
}

describe('apps tab', () => {
  it('lists the drive applications, searches, and starts an uninstaller', async () => {
    const { page, pageErrors } = await open({
      start_scan: { value: SCAN_RESULT },
      get_installed_apps: { value: APPS },
      uninstall_app: { hold: true },
    });
    await page.getByRole('button', { name: '开始扫描' }).click();
    await page.getByRole('tab', { name: '应用卸载' }).click();
    await page.locator('.apps-row').first().waitFor();
    assert.deepEqual((await calls(page, 'get_installed_apps')).map((c) => c.args), [{ drive: 'C:' }]);
    assert.equal(await page.locator('.apps-summary').textContent(), 'C: 盘共 3 个应用 合计占用 305.0 MB');
    assert.deepEqual(await page.locator('.apps-detail').allTextContents(), [
      'Microsoft Corporation · v1.90.0 · 安装于 2024-01-05',
      'Igor · v24.08',
      '未知发布者',
    ]);
    await page.getByPlaceholder('搜索应用名称或发布者…').fill('  micro ');
    assert.deepEqual(await page.locator('.apps-name').allTextContents(), ['Visual Studio Code']);
    await page.getByPlaceholder('搜索应用名称或发布者…').fill('');

    const row = page.locator('.apps-row', { hasText: '7-Zip' });
    await row.getByRole('button', { name: '卸载' }).click();
    await row.getByRole('button', { name: '启动中…' }).waitFor();
    assert.deepEqual((await calls(page, 'uninstall_app')).map((c) => c.args), [{ keyName: '7-Zip', source: 'HKLM64' }]);
    await settle(page, 'uninstall_app', true, null);
    await toastShown(page, '已启动「7-Zip」的卸载程序，请按向导完成');
    await row.getByRole('button', { name: '卸载' }).waitFor();

    await page.locator('.apps-row', { hasText: 'Visual Studio Code' }).getByRole('button', { name: '卸载' }).click();
    await settle(page, 'uninstall_app', false, '启动卸载程序失败（Windows 错误: 0x800704C7）。可能原因：卸载程序缺失、权限不足或用户取消了 UAC 确认。');
    await toastShown(page, '0x800704C7');
    assert.equal((await calls(page, 'get_installed_apps')).length, 1);
    assert.ok(await page.locator('.apps-row', { hasText: 'Runtime' }).getByRole('button').isDisabled());
    assert.deepEqual(pageErrors, []);
    await page.close();
  });
});

describe('update dialog', () => {
  it('installs with progress, shows notes as text and the done toasts', async () => {
    const { page, pageErrors } = await open({ check_update: { value: NEWER }, download_and_install_update: { hold: true } });
    await page.getByRole('button', { name: '检查更新' }).click();
    await page.locator('.update-title', { hasText: '发现新版本' }).waitFor();
    assert.equal(await page.locator('.update-notes').textContent(), NEWER.releaseNotes);
    assert.equal(await page.locator('.update-notes img').count(), 0);
    await page.getByRole('button', { name: '立即更新' }).click();
    await page.getByText('正在下载并安装更新…').waitFor();
    await emit(page, 'update://progress', 25);
    await page.locator('.update-percent', { hasText: '25%' }).waitFor();
    await emit(page, 'update://progress', 100);
    await emit(page, 'update://progress', 100);
    await page.locator('.update-percent', { hasText: '100%' }).waitFor();
    await emit(page, 'update://done', null);
    await settle(page, 'download_and_install_update', true, null);
    await toastShown(page, '更新已安装，即将重启…');
    await toastShown(page, '新版本已下载，即将重启更新…');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it('offers the update again after a failed download', async () => {
    const { page } = await open({ check_update: { value: NEWER }, download_and_install_update: { hold: true } });
    await page.getByRole('button', { name: '检查更新' }).click();
    await page.getByRole('button', { name: '立即更新' }).click();
    await settle(page, 'download_and_install_update', false, '下载或安装更新失败：下载不完整（收到 1 字节，应为 2 字节）');
    await toastShown(page, '更新失败：下载或安装更新失败：下载不完整');
    await page.locator('.update-error', { hasText: '下载不完整' }).waitFor();
    await page.getByRole('button', { name: '稍后' }).waitFor();
    await page.getByRole('button', { name: '立即更新' }).waitFor();
    await page.getByRole('button', { name: '稍后' }).click();
    assert.equal(await page.locator('.update-dialog').count(), 0);
    await page.close();
  });

  it('says a failed check once, in the core\'s words', async () => {
    const { page, pageErrors } = await open({ check_update: { error: '检查更新失败：无法连接更新服务器' } });
    await page.getByRole('button', { name: '检查更新' }).click();
    await toastShown(page, '检查更新失败');
    assert.deepEqual(await page.locator('.toast').allTextContents(), ['检查更新失败：无法连接更新服务器']);
    assert.equal(await page.locator('.update-error').textContent(), '检查更新失败：无法连接更新服务器');
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it('updates by itself 3 s after start, without the dialog', async () => {
    const own = await startBrowser();
    try {
      const { page } = await openPage(
        own.context,
        server.url,
        { ...DEFAULT_PLAN, check_update: { value: NEWER }, download_and_install_update: { hold: true } },
        { beforeLoad: (p) => p.clock.install() },
      );
      await page.getByText('空间充足').waitFor();
      await page.clock.fastForward(2000);
      assert.equal((await calls(page, 'check_update')).length, 0);
      await page.clock.fastForward(1500);
      await page.waitForFunction(() => window.__mock.calls.some((c) => c.cmd === 'download_and_install_update'));
      assert.equal(await page.locator('.update-dialog').count(), 0);
      await emit(page, 'update://done', null);
      await toastShown(page, '新版本已下载，即将重启更新…');
      await page.close();
    } finally {
      await own.close();
    }
  });
});
