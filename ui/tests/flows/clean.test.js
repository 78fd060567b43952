// The clean road in headless Chromium against the shell stand-in (see harness.js): result view,
// environment check, cleaning view, completion view.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { DEFAULT_PLAN, calls, emit, openPage, settle, startBrowser, startServer, view } from './harness.js';

const MIB = 2 ** 20;
const GIB = 2 ** 30;
const PROFILE = 'C:\\Users\\t';
const NPM = `${PROFILE}\\.npm`;
const CHROME = `${PROFILE}\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Cache`;

const item = (path, size, rule, extra = {}) => ({
  path,
  size_bytes: size,
  risk_level: 'safe',
  rule_id: rule,
  description: '',
  is_directory: true,
  last_modified: null,
  ...extra,
});
const category = (id, name, icon, risk, items) => ({
  id,
  name,
  icon,
  description: '',
  risk_level: risk,
  items,
  total_bytes: items.reduce((s, i) => s + i.size_bytes, 0),
});

// The result's own order differs from the order the view lists; the npm cache also stands in the
// folder ranking under its information-only id.
const SCAN_RESULT = {
  session_id: 'scan-1',
  total_bytes: 0,
  total_items: 0,
  categories: [
    category('app_cache', '应用缓存', 'app_cache', 'low', [item(NPM, 100 * MIB, 'npm_cache', { risk_level: 'low' })]),
    category('system_temp', '系统临时文件', 'system_temp', 'safe', [
      item('C:\\Windows\\Temp', 30 * MIB, 'windows_temp', { description: 'Windows 临时文件' }),
      item('C:\\Windows\\Prefetch', 2 * MIB, 'prefetch'),
    ]),
    category('browser_cache', '浏览器缓存', 'browser_cache', 'safe', [item(CHROME, 50 * MIB, 'chrome_cache')]),
    category('dir_space', '空间占用', 'folder', 'safe', [
      item(NPM, 100 * MIB, 'dir-space-info'),
      item(`${PROFILE}\\Documents`, 300 * MIB, 'dir-space-info'),
    ]),
    category('migrate_suggestion', '迁移建议', 'folder', 'safe', [item(`${PROFILE}\\Videos`, 4 * GIB, 'migrate-suggestion')]),
  ],
};

const PLAN = {
  ...DEFAULT_PLAN,
  start_scan: { value: SCAN_RESULT },
  execute_clean: { hold: true },
  get_disk_info: { value: { total_bytes: 256 * GIB, free_bytes: 96 * GIB, usage_percent: 62.5 } },
};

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

const waitForView = (page, key) => page.waitForSelector(`.view-frame[data-view="${key}"]:not(.view-exit)`);
const row = (page, name) => page.locator('.list-item', { has: page.locator('.list-item-name', { hasText: name }) });
const cleanButton = (page) => page.locator('.result-clean');

describe('clean road', () => {
  it('chooses, cleans with live progress, sums up and goes home with the drive kept', async () => {
    const opened = await openPage(browser.context, server.url, PLAN);
    const { page, consoleLines, pageErrors } = opened;
    await page.getByText('空间充足').waitFor();
    await page.locator('.drive-selector-button').click();
    await page.getByRole('option', { name: /D:/ }).click();
    await page.getByText('D: 总容量', { exact: false }).waitFor();
    await page.getByRole('button', { name: '开始扫描' }).click();
    await waitForView(page, 'RESULT');

    // The safe categories start selected: 30 + 2 + 50 MiB.
    await page.locator('.result-estimate-size', { hasText: '82.0 MB' }).waitFor();
    assert.equal(await cleanButton(page).textContent(), '清理所选内容 (3)');
    assert.deepEqual(await page.locator('.list-item-name').allTextContents(), ['浏览器缓存', '系统临时文件', '应用缓存']);
    assert.deepEqual(await page.getByRole('tab').allTextContents(), ['可清理项目', '空间占用排行', '迁移建议', '应用卸载']);

    // Untick the browser cache, tick the npm cache inside its closed row.
    await row(page, '浏览器缓存').locator('.list-item-row .check-box').click();
    assert.equal(await row(page, '浏览器缓存').locator('.list-item-body').count(), 0);
    await row(page, '应用缓存').locator('.list-item-row .list-item-name').click();
    await row(page, '应用缓存').locator('.list-item-entry .check-box').click();
    assert.equal(await row(page, '应用缓存').locator('.list-item-count').textContent(), '(1/1)');
    await page.locator('.result-estimate-size', { hasText: '132.0 MB' }).waitFor();
    assert.equal(await cleanButton(page).textContent(), '清理所选内容 (3)');
    await cleanButton(page).click();

    // The check passes; the cleaning view sends exactly the chosen items, in the result's order.
    await waitForView(page, 'CLEANING');
    await page.waitForFunction(() => window.__mock.calls.some((c) => c.cmd === 'execute_clean'));
    assert.deepEqual(await calls(page, 'execute_clean'), [
      {
        cmd: 'execute_clean',
        args: {
          targets: [
            { path: NPM, sizeBytes: 100 * MIB, category: 'app_cache', ruleId: 'npm_cache' },
            { path: 'C:\\Windows\\Temp', sizeBytes: 30 * MIB, category: 'system_temp', ruleId: 'windows_temp' },
            { path: 'C:\\Windows\\Prefetch', sizeBytes: 2 * MIB, category: 'system_temp', ruleId: 'prefetch' },
          ],
        },
      },
    ]);
    assert.ok((await calls(page, 'check_admin_privileges')).length >= 2);
    await page.getByText('正在准备清理...').waitFor();
    await page.waitForFunction(() => window.__mock.listenerCount('clean_progress') === 1);

    await emit(page, 'clean_progress', { percent: 37.6, freed_bytes: 40 * MIB, current_item: 'C:\\Windows\\Temp', finished: false });
    await page.locator('.cleaning-percent', { hasText: '38%' }).waitFor();
    await page.locator('.cleaning-current', { hasText: 'C:\\Windows\\Temp' }).waitFor();
    await page.locator('.cleaning-freed', { hasText: '40.0 MB' }).waitFor();
    await emit(page, 'deep_clean_progress', { phase: '正在清理预读文件' });
    await page.locator('.cleaning-current', { hasText: '正在清理预读文件' }).waitFor();
    await emit(page, 'clean_progress', { percent: 100, freed_bytes: 131 * MIB, current_item: '', finished: true });
    await page.locator('.cleaning-percent', { hasText: '100%' }).waitFor();
    assert.equal(await view(page), 'CLEANING');

    await settle(page, 'execute_clean', true, {
      freed_bytes: 131 * MIB,
      items_count: 3,
      duration_ms: 812,
      errors: [],
      skipped: [
        { path: 'C:\\Windows\\Temp\\locked.tmp', size_bytes: MIB, reason: '文件被占用', skip_reason: 'file_in_use', rule_id: 'windows_temp', category: 'system_temp' },
      ],
      actual_freed_bytes: 130 * MIB,
    });
    await waitForView(page, 'COMPLETE');
    await page.locator('.complete-freed', { hasText: '131.0 MB' }).waitFor();
    assert.equal(await page.locator('.complete-actual').textContent(), '本次实际释放 130.0 MB（系统实测）');
    await page.locator('.complete-bar-text').first().waitFor();
    assert.deepEqual(await page.locator('.complete-bar-text').allTextContents(), ['95.9 GB 可用', '96.0 GB 可用']);
    assert.equal(
      await page.locator('.complete-skipped').textContent(),
      '另有 1 个项目未能清理（1 个被程序占用），关闭相关程序后可再次清理',
    );
    assert.deepEqual((await calls(page, 'get_disk_info')).at(-1).args, { drive: 'D:' });
    const perf = consoleLines.filter((l) => l.text.startsWith('[PERF] clean:')).map((l) => l.text);
    for (const label of ['clean:view-start', 'clean:invoke-start {"targets":3}', 'clean:invoke-total 耗时 ', 'clean:view-to-complete 耗时 ', 'clean:view-complete']) {
      assert.ok(perf.some((t) => t.startsWith(`[PERF] ${label}`)), `${label}\n${perf.join('\n')}`);
    }

    await page.getByRole('button', { name: '完成' }).click();
    await waitForView(page, 'IDLE');
    assert.equal(await page.locator('.drive-selector-label').textContent(), 'D: 数据');
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it('confirms orphan profiles behind a tick; a failed check returns to the same tab and selection', async () => {
    const { page } = await openPage(browser.context, server.url, {
      ...PLAN,
      check_admin_privileges: { hold: true },
      analyze_system_space: { value: { is_admin: true, vss_used_mb: 1000, vss_limit_mb: 5000 } },
      scan_user_profiles: {
        value: [
          { path: 'C:\\Users\\old', state: 'OrphanDir', sid: 'S-1-5-21-9', size_bytes: 700 * MIB },
          { path: PROFILE, state: 'Active', sid: 'S-1-5-21-1', size_bytes: GIB },
        ],
      },
    });
    await page.getByText('空间充足').waitFor();
    await page.getByRole('button', { name: '开始扫描' }).click();
    await page.waitForFunction(() => window.__mock.calls.some((c) => c.cmd === 'check_admin_privileges'));
    await settle(page, 'check_admin_privileges', true, true);
    await waitForView(page, 'RESULT');
    await row(page, '孤儿用户档案').waitFor();
    assert.equal(await row(page, '孤儿用户档案').locator('.list-item-deep').textContent(), '深度');
    await row(page, '孤儿用户档案').locator('.list-item-row .check-box').click();
    await page.getByRole('tab', { name: '空间占用排行' }).click();
    assert.equal(await cleanButton(page).textContent(), '清理所选内容 (4)');

    await cleanButton(page).click();
    const dialog = page.locator('.orphan-dialog');
    await dialog.waitFor();
    assert.equal(await dialog.locator('.orphan-dialog-item').textContent(), '待清理：C:\\Users\\old（700.0 MB）');
    const confirm = dialog.getByRole('button', { name: '确认并继续清理' });
    assert.equal(await confirm.isDisabled(), true);
    await dialog.getByText('我已了解上述风险，确认清理所选内容').click();
    assert.equal(await confirm.isDisabled(), false);
    await confirm.click();
    assert.equal(await dialog.count(), 0);

    // The check fails: the same tab and selection come back with the message.
    await page.waitForFunction(() => window.__mock.calls.filter((c) => c.cmd === 'check_admin_privileges').length === 2);
    await settle(page, 'check_admin_privileges', true, false);
    await page.locator('.toast', { hasText: '需要管理员权限才能执行清理，请右键以管理员身份运行' }).waitFor();
    assert.equal(await view(page), 'RESULT');
    assert.equal(await page.locator('.result-content').getAttribute('data-tab'), 'ranking');
    assert.equal(await cleanButton(page).textContent(), '清理所选内容 (4)');
    assert.deepEqual(await calls(page, 'execute_clean'), []);
    assert.equal((await calls(page, 'analyze_system_space')).length, 1);
    await page.close();
  });
});

describe('a duplicate and what a clean leaves', () => {
  const KEPT = `${PROFILE}\\Videos\\婚礼.mp4`;
  const COPY = `${PROFILE}\\Videos\\家庭\\婚礼视频\\婚礼.mp4`;
  const DUP_RESULT = {
    ...SCAN_RESULT,
    session_id: 'scan-dup',
    categories: [
      category('duplicate_files', '重复文件', 'duplicate', 'medium', [
        item(COPY, 300 * MIB, 'duplicate-file', {
          risk_level: 'medium',
          is_directory: false,
          description: `重复文件（与 ${KEPT} 相同）`,
          kept_path: KEPT,
        }),
      ]),
      category('system_temp', '系统临时文件', 'system_temp', 'safe', [item('C:\\Windows\\Temp', 30 * MIB, 'windows_temp')]),
    ],
  };

  it('sends the kept copy with the duplicate and tells the files left and what waits for the restart', async () => {
    const { page, pageErrors } = await openPage(browser.context, server.url, { ...PLAN, start_scan: { value: DUP_RESULT } });
    await page.getByText('空间充足').waitFor();
    await page.getByRole('button', { name: '开始扫描' }).click();
    await waitForView(page, 'RESULT');
    await page.locator('.result-select-all .check-box').click();
    await page.locator('.result-selected-count', { hasText: '已选 2 项' }).waitFor();
    await cleanButton(page).click();
    await waitForView(page, 'CLEANING');
    await page.waitForFunction(() => window.__mock.calls.some((c) => c.cmd === 'execute_clean'));
    assert.deepEqual((await calls(page, 'execute_clean'))[0].args.targets, [
      { path: COPY, sizeBytes: 300 * MIB, category: 'duplicate_files', ruleId: 'duplicate-file', keptPath: KEPT },
      { path: 'C:\\Windows\\Temp', sizeBytes: 30 * MIB, category: 'system_temp', ruleId: 'windows_temp' },
    ]);

    // The temp folder went but for three files; one of them waits for the restart.
    await settle(page, 'execute_clean', true, {
      freed_bytes: 330 * MIB,
      items_count: 2,
      duration_ms: 90,
      skipped: [],
      restart_bytes: 4 * MIB,
      failed_file_counts: { permission_denied: 2, file_in_use: 1 },
    });
    await waitForView(page, 'COMPLETE');
    await page.locator('.complete-freed', { hasText: '330.0 MB' }).waitFor();
    assert.equal(await page.locator('.complete-restart').textContent(), '其中 4.0 MB 将在重启后释放');
    assert.equal(await page.locator('.complete-skipped').count(), 0);
    assert.equal(
      await page.locator('.complete-failed-files').textContent(),
      '另有 3 个文件未能删除（1 个被占用、2 个只读或无权限），关闭相关程序后可再次清理',
    );
    assert.deepEqual(pageErrors, []);
    await page.close();
  });
});

// A clean started from the result view in a browser of its own, whose clock the test moves.
async function cleanOnFakeClock(own) {
  const { page } = await openPage(own.context, server.url, PLAN, { beforeLoad: (p) => p.clock.install() });
  await page.getByText('空间充足').waitFor();
  await page.getByRole('button', { name: '开始扫描' }).click();
  await waitForView(page, 'RESULT');
  await cleanButton(page).click();
  await waitForView(page, 'CLEANING');
  await page.waitForFunction(() => window.__mock.calls.some((c) => c.cmd === 'execute_clean'));
  return page;
}

describe('cleaning watchdog and retry', () => {
  it('gives up waiting, refuses a second clean while the first runs, then completes with its report', async () => {
    // A browser of its own: the fake clock belongs to the whole browser context.
    const own = await startBrowser();
    try {
      const page = await cleanOnFakeClock(own);

      await page.clock.fastForward('05:20');
      await page.locator('.toast', { hasText: '清理响应超时，请重试' }).waitFor();
      await page.getByText('清理长时间无响应，已中止等待。请重试；若反复出现请反馈。').waitFor();
      assert.equal(await page.locator('.cleaning-title').textContent(), '清理未能完成');

      await page.getByRole('button', { name: '重试' }).click();
      await page.waitForFunction(() => window.__mock.calls.filter((c) => c.cmd === 'execute_clean').length === 2);
      const [first, second] = await calls(page, 'execute_clean');
      assert.deepEqual(second.args, first.args);
      // The core refuses the second clean while the first still runs.
      await settle(page, 'execute_clean', false, '已有清理任务正在进行中，请等待完成后重试', true);
      await page.getByText('已有清理任务正在进行中，请等待完成后重试').first().waitFor();
      // The first call's report completes the view.
      await settle(page, 'execute_clean', true, { freed_bytes: 32 * MIB, items_count: 2, duration_ms: 400000, errors: [], skipped: [] });
      await waitForView(page, 'COMPLETE');
      await page.locator('.complete-freed', { hasText: '32.0 MB' }).waitFor();
      assert.equal(await page.locator('.complete-actual').count(), 0);
      assert.equal(await page.locator('.complete-skipped').count(), 0);

      await page.getByRole('button', { name: '退出程序' }).click();
      await page.waitForFunction(() => window.__mock.windowCalls.includes('close'));
      await page.close();
    } finally {
      await own.close();
    }
  });
});

describe('information-only items and the way back from a failure', () => {
  // The deep-system category as the demo machine gives it: the page file is there to be known.
  const DEEP_RESULT = {
    ...SCAN_RESULT,
    session_id: 'scan-deep',
    categories: [
      category('deep_system', '深度系统清理', 'system', 'medium', [
        item('C:\\pagefile.sys', 2 * GIB, 'pagefile-info', {
          risk_level: 'high',
          is_directory: false,
          description: '虚拟内存页面文件，不建议直接删除',
        }),
        item('C:\\Windows\\Installer\\$PatchCache$', 20 * MIB, 'installer-patch-cache', { risk_level: 'medium' }),
      ]),
      category('system_temp', '系统临时文件', 'system_temp', 'safe', [item('C:\\Windows\\Temp', 30 * MIB, 'windows_temp')]),
      category('pagefile', '页面文件', 'system', 'high', [
        item('D:\\pagefile.sys', GIB, 'pagefile-info', { risk_level: 'high', is_directory: false }),
      ]),
    ],
  };

  it('shows the page file without a box, counts it nowhere, and a failed clean can go home', async () => {
    const { page, pageErrors } = await openPage(browser.context, server.url, { ...PLAN, start_scan: { value: DEEP_RESULT } });
    await page.getByText('空间充足').waitFor();
    await page.locator('.drive-selector-button').click();
    await page.getByRole('option', { name: /D:/ }).click();
    await page.getByText('D: 总容量', { exact: false }).waitFor();
    await page.getByRole('button', { name: '开始扫描' }).click();
    await waitForView(page, 'RESULT');

    // The row's size and tag are those of what can go (the patch cache), not the page file's; a
    // row of the page file alone stays listed, last, with neither.
    const deep = row(page, '深度系统清理');
    assert.equal(await deep.locator('.list-item-size').textContent(), '20.0 MB');
    assert.equal(await deep.locator('.risk-tag').textContent(), '需确认');
    assert.deepEqual(await page.locator('.list-item-name').allTextContents(), ['系统临时文件', '深度系统清理', '页面文件']);
    const pageOnly = row(page, '页面文件');
    assert.equal(await pageOnly.locator('.list-item-size').count(), 0);
    assert.equal(await pageOnly.locator('.risk-tag').count(), 0);
    await deep.locator('.list-item-row .list-item-name').click();
    const pagefile = deep.locator('.list-item-entry[title="C:\\\\pagefile.sys"]');
    await pagefile.waitFor();
    assert.equal(await pagefile.locator('.check-box').count(), 0);
    assert.equal(await deep.locator('.list-item-entry .check-box').count(), 1);

    // "全选" takes everything that can be cleaned, and nothing more: 20 + 30 MiB, two items.
    await page.locator('.result-select-all .check-box').click();
    await page.locator('.result-estimate-size', { hasText: '50.0 MB' }).waitFor();
    assert.equal(await page.locator('.result-selected-count').textContent(), '已选 2 项');
    assert.equal(await deep.locator('.list-item-count').textContent(), '(1/1)');
    assert.equal(await cleanButton(page).textContent(), '清理所选内容 (2)');
    await cleanButton(page).click();
    await waitForView(page, 'CLEANING');
    await page.waitForFunction(() => window.__mock.calls.some((c) => c.cmd === 'execute_clean'));
    assert.deepEqual(
      (await calls(page, 'execute_clean'))[0].args.targets.map((t) => t.ruleId),
      ['installer-patch-cache', 'windows_temp'],
    );

    // A failure that repeats: retry fails again; "返回首页" leads out, with the drive kept.
    await settle(page, 'execute_clean', false, '规则加载失败: 规则文件损坏');
    await page.locator('.cleaning-error', { hasText: '规则加载失败: 规则文件损坏' }).waitFor();
    await page.getByRole('button', { name: '重试' }).click();
    await page.waitForFunction(() => window.__mock.calls.filter((c) => c.cmd === 'execute_clean').length === 2);
    assert.equal(await page.locator('.cleaning-error').count(), 0);
    await settle(page, 'execute_clean', false, '规则加载失败: 规则文件损坏');
    await page.locator('.cleaning-error').waitFor();
    assert.deepEqual(await page.locator('.cleaning-actions button').allTextContents(), ['返回首页', '重试']);
    await page.getByRole('button', { name: '返回首页' }).click();
    await waitForView(page, 'IDLE');
    assert.equal(await page.locator('.drive-selector-label').textContent(), 'D: 数据');
    assert.equal(await page.getByRole('button', { name: '开始扫描' }).isDisabled(), false);
    assert.equal((await calls(page, 'execute_clean')).length, 2);
    await page.close();
    assert.deepEqual(pageErrors, []);
  });

  it('drops the report of a clean abandoned after the watchdog gave up', async () => {
    const own = await startBrowser();
    try {
      const page = await cleanOnFakeClock(own);
      await page.clock.fastForward('05:20');
      await page.getByRole('button', { name: '返回首页' }).click();
      await page.clock.fastForward('00:01');
      await waitForView(page, 'IDLE');
      await settle(page, 'execute_clean', true, { freed_bytes: 32 * MIB, items_count: 2, duration_ms: 1, errors: [], skipped: [] });
      await page.clock.fastForward('00:01');
      assert.equal(await view(page), 'IDLE');
      assert.equal(await page.locator('.complete-freed').count(), 0);
      await page.close();
    } finally {
      await own.close();
    }
  });
});

describe('a supplement that arrives before the scan answers', () => {
  it('is folded into the result: the WinSxS line and the "深度" badge are there', async () => {
    const { page } = await openPage(browser.context, server.url, { ...PLAN, start_scan: { hold: true } });
    await page.getByText('空间充足').waitFor();
    await page.getByRole('button', { name: '开始扫描' }).click();
    await waitForView(page, 'SCANNING');
    await page.waitForFunction(() => window.__mock.calls.some((c) => c.cmd === 'start_scan'));
    const winsxs = item('C:\\Windows\\WinSxS', 1536 * MIB, 'winsxs-component-store', {
      risk_level: 'low',
      description: 'WinSxS 组件存储可清理部分',
    });
    // The fresh analysis of this scan, and a late one of an older scan (refused by the merge).
    await emit(page, 'deep_system_supplement', {
      session_id: 'scan-1',
      category_id: 'deep_system',
      name: '深度系统清理',
      icon: 'system',
      description: '',
      items: [winsxs],
    });
    await emit(page, 'deep_system_supplement', {
      session_id: 'scan-0',
      category_id: 'old_deep',
      name: '旧的分析',
      icon: 'system',
      description: '',
      items: [item('C:\\old', MIB, 'winsxs-component-store')],
    });
    await settle(page, 'start_scan', true, SCAN_RESULT);
    await waitForView(page, 'RESULT');
    const deep = row(page, '深度系统清理');
    await deep.waitFor();
    assert.equal(await deep.locator('.list-item-deep').textContent(), '深度');
    assert.equal(await deep.locator('.list-item-size').textContent(), '1.5 GB');
    assert.equal(await row(page, '旧的分析').count(), 0);
    await page.close();
  });
});
