// Page flows in headless Chromium against the shell stand-in (see harness.js).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { DEFAULT_PLAN, calls, emit, openPage, settle, startBrowser, startServer, view } from './harness.js';

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const windowCalls = (page) => page.evaluate(() => window.__mock.windowCalls.slice());

async function waitForView(page, key) {
  await page.waitForSelector(`.view-frame[data-view="${key}"]:not(.view-exit)`);
}

async function openHome(plan = DEFAULT_PLAN) {
  const opened = await openPage(browser.context, server.url, plan);
  await opened.page.getByText('空间充足').waitFor();
  return opened;
}

async function startScan(page) {
  await page.getByRole('button', { name: '开始扫描' }).click();
  await waitForView(page, 'SCANNING');
  await page.waitForFunction(() => window.__mock.calls.some((c) => c.cmd === 'start_scan'));
}

describe('start', () => {
  it('renders the home view, then shows the window once', async () => {
    const { page, pageErrors } = await openHome();
    await page.waitForFunction(() => window.__mock.windowCalls.includes('show'));
    assert.deepEqual(
      (await windowCalls(page)).filter((c) => c === 'show'),
      ['show'],
    );
    assert.equal(await page.title(), 'Velmora');
    assert.equal(await page.locator('html').getAttribute('lang'), 'zh-CN');
    assert.equal(await view(page), 'IDLE');
    assert.equal(await page.locator('.title-bar-title').textContent(), 'Velmora');
    assert.equal(await page.locator('.drive-selector-label').textContent(), 'C: 本地磁盘');
    assert.equal(await page.locator('.idle-detail').textContent(), 'C: 总容量 256.0 GB · 剩余 96.0 GB');
    assert.deepEqual(await calls(page, 'get_disk_info'), [{ cmd: 'get_disk_info', args: { drive: 'C:' } }]);
    assert.equal((await calls(page, 'get_available_drives')).length, 1);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it('refuses reload and devtools keys, the context menu and dropped files', async () => {
    const { page } = await openHome();
    const prevented = await page.evaluate(() => {
      const fire = (ev) => {
        document.body.dispatchEvent(ev);
        return ev.defaultPrevented;
      };
      const key = (init) => fire(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
      return {
        f5: key({ key: 'F5' }),
        ctrlR: key({ key: 'r', ctrlKey: true }),
        ctrlShiftI: key({ key: 'I', ctrlKey: true, shiftKey: true }),
        plainA: key({ key: 'a' }),
        menu: fire(new MouseEvent('contextmenu', { bubbles: true, cancelable: true })),
        dragover: fire(new Event('dragover', { bubbles: true, cancelable: true })),
        drop: fire(new Event('drop', { bubbles: true, cancelable: true })),
      };
    });
    assert.deepEqual(prevented, {
      f5: true,
      ctrlR: true,
      ctrlShiftI: true,
      plainA: false,
      menu: true,
      dragover: true,
      drop: true,
    });
    await page.close();
  });

  it('drives the window buttons through the shell', async () => {
    const { page } = await openHome();
    await page.getByRole('button', { name: '最小化' }).click();
    await page.getByRole('button', { name: '最大化' }).click();
    await page.getByRole('button', { name: '关闭' }).click();
    await page.locator('.title-bar-title').dispatchEvent('mousedown', { button: 0 });
    await page.waitForFunction(() => window.__mock.windowCalls.includes('startDragging'));
    const got = (await windowCalls(page)).filter((c) => c !== 'show' && c !== 'isMaximized');
    assert.deepEqual(got, ['minimize', 'toggleMaximize', 'close', 'startDragging']);
    await page.close();
  });
});

describe('home', () => {
  const status = (page) => page.locator('.idle-status').textContent();
  const startDisabled = (page) => page.getByRole('button', { name: '开始扫描' }).isDisabled();

  it('reads the disk figures, drops a late answer and shows a failure under an empty ring', async () => {
    const { page } = await openPage(browser.context, server.url, { ...DEFAULT_PLAN, get_disk_info: { hold: true } });
    await page.getByText('正在读取磁盘信息...').waitFor();
    assert.equal(await startDisabled(page), true);
    assert.equal(await page.locator('.storage-ring-value').textContent(), '0.0');
    assert.equal(await page.locator('.storage-ring-unit').textContent(), 'GB 可用');
    assert.deepEqual(await page.locator('.idle-footer span').allTextContents(), ['v2.0.0', '隐私政策']);

    // The drop-down lists every drive and closes on a choice.
    await page.locator('.drive-selector-button').click();
    assert.deepEqual(await page.getByRole('option').allTextContents(), [
      'C:本地磁盘96 GB 可用 / 256 GB',
      'D:数据40 GB 可用 / 512 GB',
    ]);
    await page.getByRole('option', { name: /D:/ }).click();
    assert.equal(await page.getByRole('option').count(), 0);
    await page.waitForFunction(() => window.__mock.calls.filter((c) => c.cmd === 'get_disk_info').length === 2);

    // The answer for C: arrives after the drive changed: dropped.
    await settle(page, 'get_disk_info', true, { total_bytes: 2 ** 30, free_bytes: 2 ** 29, usage_percent: 50 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await status(page), '正在读取磁盘信息...');
    await settle(page, 'get_disk_info', false, '无法读取磁盘信息，请确认权限');
    await page.getByText('无法读取磁盘信息，请确认权限').waitFor();
    assert.equal(await startDisabled(page), true);
    assert.equal(await page.locator('.idle-detail').count(), 0);
    assert.equal(await page.locator('.drive-selector-label').textContent(), 'D: 数据');
    await page.close();
  });

  it('shows the failure text when the answer holds no figures', async () => {
    const { page } = await openPage(browser.context, server.url, { ...DEFAULT_PLAN, get_disk_info: { value: null } });
    await page.getByText('磁盘信息加载失败').waitFor();
    assert.equal(await startDisabled(page), true);
    await page.close();
  });

});

describe('title bar', () => {
  it('follows the maximised state after each resize', async () => {
    const { page } = await openHome();
    await page.getByRole('button', { name: '最大化' }).waitFor();
    await page.evaluate(() => {
      window.__mock.maximized = true;
      window.__mock.emit('velmora://window-resized', { width: 1920, height: 1040 });
    });
    await page.getByRole('button', { name: '还原' }).waitFor();
    await page.evaluate(() => {
      window.__mock.maximized = false;
      window.__mock.emit('velmora://window-resized', { width: 480, height: 680 });
    });
    await page.getByRole('button', { name: '最大化' }).waitFor();
    await page.close();
  });
});

describe('environment check', () => {
  it('shows the administrator message as a toast and stays home', async () => {
    const { page } = await openHome({ ...DEFAULT_PLAN, check_admin_privileges: { value: false } });
    await page.getByRole('button', { name: '开始扫描' }).click();
    await page.locator('.toast', { hasText: '需要管理员权限才能执行扫描，请右键以管理员身份运行' }).waitFor();
    assert.equal(await view(page), 'IDLE');
    assert.deepEqual(await calls(page, 'start_scan'), []);
    await page.close();
  });

  it('shows the core text of a failed check', async () => {
    const { page } = await openHome({
      ...DEFAULT_PLAN,
      check_admin_privileges: { error: 'Command check_admin_privileges not found' },
    });
    await page.getByRole('button', { name: '开始扫描' }).click();
    await page.locator('.toast', { hasText: 'Command check_admin_privileges not found' }).waitFor();
    assert.equal(await view(page), 'IDLE');
    await page.close();
  });
});

describe('scanning', () => {
  it('sends the scan request of the chosen drive, follows progress and ends on the result', async () => {
    const { page, consoleLines } = await openHome();
    await page.locator('.drive-selector-button').click();
    await page.getByRole('option', { name: /D:/ }).click();
    await page.getByText('D: 总容量', { exact: false }).waitFor();
    assert.deepEqual((await calls(page, 'get_disk_info')).at(-1).args, { drive: 'D:' });
    assert.equal(await page.locator('.drive-selector-label').textContent(), 'D: 数据');

    await startScan(page);
    assert.deepEqual(await calls(page, 'start_scan'), [
      {
        cmd: 'start_scan',
        args: {
          config: {
            target_drive: 'D:',
            target_paths: ['D:\\'],
            category_filter: [],
            include_large_files: true,
            include_system_dirs: false,
            min_file_size: 0,
            thread_count: 4,
            include_migration: true,
          },
        },
      },
    ]);
    await page.getByText('正在准备扫描...').waitFor();
    await page.waitForFunction(() => window.__mock.listenerCount('scan_progress') === 1);

    await emit(page, 'scan_progress', { current_path: 'D:\\Users\\a\\AppData', phase: '', found_bytes: 5 * 2 ** 20, percent: 10, is_complete: false });
    await page.getByText('D:\\Users\\a\\AppData').waitFor();
    await page.locator('.scanning-size', { hasText: '5.0 MB' }).waitFor();
    await emit(page, 'scan_progress', { current_path: '浏览器缓存', phase: '正在扫描应用缓存', found_bytes: 3 * 2 ** 30, percent: 50, is_complete: false });
    await page.getByText('正在扫描应用缓存').waitFor();
    await page.locator('.scanning-size', { hasText: '3.0 GB' }).waitFor();

    await settle(page, 'start_scan', true, { session_id: 's', categories: [], total_bytes: 0, total_items: 0 });
    await waitForView(page, 'RESULT');
    await page.waitForFunction(() => window.__mock.listenerCount('scan_progress') === 0);
    const perf = consoleLines.filter((l) => l.text.startsWith('[PERF]')).map((l) => l.text);
    assert.ok(perf.some((t) => t.startsWith('[PERF] scan:invoke-total 耗时 ')), perf.join('\n'));
    assert.ok(perf.some((t) => t.startsWith('[PERF] scan:view-to-complete 耗时 ')), perf.join('\n'));
    await page.close();
  });

  it('cancels with exactly one cancel_scan, goes home and drops the late result', async () => {
    const { page } = await openHome();
    await startScan(page);
    // Two presses before the page could re-render the button as disabled.
    await page.evaluate(() => {
      const b = document.querySelector('.scanning-cancel');
      b.click();
      b.click();
    });
    await page.getByText('正在取消...').waitFor();
    await waitForView(page, 'IDLE');
    assert.equal((await calls(page, 'cancel_scan')).length, 1);
    await settle(page, 'start_scan', true, { session_id: 's', categories: [], total_bytes: 0, total_items: 0 });
    await page.getByText('空间充足').waitFor();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await view(page), 'IDLE');
    assert.equal(await page.locator('.view-exit').count(), 0);
    assert.equal(await page.locator('.toast').count(), 0);
    await page.close();
  });

  it('goes home even when cancel_scan fails', async () => {
    const { page } = await openHome({ ...DEFAULT_PLAN, cancel_scan: { error: '取消失败' } });
    await startScan(page);
    await page.getByRole('button', { name: '取消扫描' }).click();
    await waitForView(page, 'IDLE');
    assert.equal((await calls(page, 'cancel_scan')).length, 1);
    await page.close();
  });

  it('shows a failed scan as a toast on the home view', async () => {
    const { page } = await openHome();
    await startScan(page);
    await settle(page, 'start_scan', false, '扫描已在进行中');
    await page.locator('.toast', { hasText: '扫描已在进行中' }).waitFor();
    await waitForView(page, 'IDLE');
    await page.close();
  });
});
