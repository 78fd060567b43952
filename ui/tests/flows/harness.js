// Runs the built page (dist/) in headless Chromium against a stand-in for the
// shell's page-side object. Loopback only; the browser is Debian's chromium.
import { createServer } from 'node:http';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const DIST = resolve(fileURLToPath(new URL('../../dist', import.meta.url)));
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
};

export const CHROMIUM_PATH = process.env.VELMORA_CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export async function startServer() {
  const server = createServer(async (req, res) => {
    try {
      const url = new URL(req.url, 'http://127.0.0.1');
      let rel = normalize(decodeURIComponent(url.pathname)).replace(/^[/\\]+/, '');
      if (rel === '' || rel === '.') rel = 'index.html';
      let file = join(DIST, rel);
      if (!file.startsWith(DIST + sep)) file = join(DIST, 'index.html');
      let body;
      try {
        body = await readFile(file);
      } catch {
        file = join(DIST, 'index.html');
        body = await readFile(file);
      }
      res.writeHead(200, { 'content-type': TYPES[extname(file)] || 'application/octet-stream' });
      res.end(body);
    } catch (e) {
      res.writeHead(500);
      res.end(String(e));
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((ok) => server.close(ok)) };
}

export async function startBrowser() {
  const profile = await mkdtemp(join(tmpdir(), 'velmora-flows-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 480, height: 680 },
    locale: 'zh-CN',
    offline: false,
  });
  // Nothing leaves the machine: every request outside loopback is refused.
  await context.route(/^(?!http:\/\/127\.0\.0\.1[:/]).*/, (route) => route.abort());
  return {
    context,
    close: async () => {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// The shell stand-in, installed before any page script runs. `plan` maps a
// command name to {value}, {error} or {hold: true} (answered later by the test).
function installMockHost(plan) {
  const calls = [];
  const listeners = new Map();
  const held = new Map();
  const windowCalls = [];
  const answer = (cmd, args) => {
    calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? null)) });
    const p = plan[cmd];
    if (!p) return Promise.reject(`Command ${cmd} not found`);
    if (p.hold) {
      return new Promise((resolve, reject) => {
        const list = held.get(cmd) || [];
        list.push({ resolve, reject });
        held.set(cmd, list);
      });
    }
    if ('error' in p) return Promise.reject(p.error);
    return Promise.resolve(JSON.parse(JSON.stringify(p.value ?? null)));
  };
  const win = (name, value) => () => {
    windowCalls.push(name);
    return Promise.resolve(value);
  };
  window.__mock = {
    calls,
    windowCalls,
    maximized: false,
    consoleErrors: [],
    emit(event, payload) {
      for (const h of listeners.get(event) || []) h({ event, payload });
    },
    listenerCount(event) {
      return (listeners.get(event) || []).length;
    },
    // Answers the oldest held call of `cmd` (the newest with `newest`).
    settle(cmd, ok, value, newest = false) {
      const list = held.get(cmd) || [];
      const d = newest ? list.pop() : list.shift();
      if (!d) return false;
      if (ok) d.resolve(value);
      else d.reject(value);
      return true;
    },
  };
  window.__VELMORA__ = Object.freeze({
    invoke: answer,
    listen(event, handler) {
      const list = listeners.get(event) || [];
      list.push(handler);
      listeners.set(event, list);
      return Promise.resolve(() => {
        const l = listeners.get(event) || [];
        const i = l.indexOf(handler);
        if (i >= 0) l.splice(i, 1);
      });
    },
    window: Object.freeze({
      isMaximized: () => {
        windowCalls.push('isMaximized');
        return Promise.resolve(window.__mock.maximized);
      },
      minimize: win('minimize'),
      toggleMaximize: win('toggleMaximize'),
      close: win('close'),
      show: win('show'),
      startDragging: win('startDragging'),
    }),
  });
}

export const DEFAULT_PLAN = {
  check_admin_privileges: { value: true },
  get_available_drives: {
    value: [
      { letter: 'C:', volume_label: '', drive_type: 'fixed', total_bytes: 256 * 2 ** 30, free_bytes: 96 * 2 ** 30 },
      { letter: 'D:', volume_label: '数据', drive_type: 'fixed', total_bytes: 512 * 2 ** 30, free_bytes: 40 * 2 ** 30 },
    ],
  },
  get_disk_info: { value: { total_bytes: 256 * 2 ** 30, free_bytes: 96 * 2 ** 30, usage_percent: 62.5 } },
  start_scan: { hold: true },
  cancel_scan: { value: null },
};

// `beforeLoad(page)` runs before the page is loaded (for example to install a fake clock).
export async function openPage(context, serverUrl, plan = DEFAULT_PLAN, { beforeLoad } = {}) {
  const page = await context.newPage();
  if (beforeLoad) await beforeLoad(page);
  const consoleLines = [];
  page.on('console', (m) => consoleLines.push({ type: m.type(), text: m.text() }));
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.addInitScript(installMockHost, plan);
  await page.goto(serverUrl);
  return { page, consoleLines, pageErrors };
}

// The mock host as the flows see it: the calls of one command, an event sent to the page, a held
// call settled (the oldest one, or the newest with `newest`), and the view on screen.
export const calls = (page, cmd) => page.evaluate((c) => window.__mock.calls.filter((x) => x.cmd === c), cmd);
export const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__mock.emit(e, p), [event, payload]);
export const settle = (page, cmd, ok, value, newest = false) =>
  page.evaluate(([c, o, v, n]) => window.__mock.settle(c, o, v, n), [cmd, ok, value, newest]);
export const view = (page) => page.locator('.view-frame').getAttribute('data-view');
