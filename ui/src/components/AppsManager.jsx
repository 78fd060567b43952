import { useEffect, useMemo, useState } from 'preact/hooks';
import { formatSize } from '../lib/format.js';
import { invokeCommand } from '../lib/ipc.js';
import { toast } from './Toast.jsx';
import './AppsManager.css';

// The applications whose name or publisher contains the search text (trimmed,
// any letter case); all of them for an empty search.
export function filterApps(apps, query) {
  const q = String(query ?? '').trim().toLowerCase();
  if (!q) return apps;
  return apps.filter(
    (a) => String(a.name ?? '').toLowerCase().includes(q) || String(a.publisher ?? '').toLowerCase().includes(q),
  );
}

// "20240105" -> "2024-01-05"; anything else unchanged.
export function formatInstallDate(date) {
  const text = String(date ?? '');
  return /^\d{8}$/.test(text) ? `${text.slice(0, 4)}-${text.slice(4, 6)}-${text.slice(6, 8)}` : text;
}

export function totalSize(apps) {
  return apps.reduce((sum, a) => sum + (typeof a.sizeBytes === 'number' ? a.sizeBytes : 0), 0);
}

// The line under an application's name.
export function detailLine(app) {
  let line = app.publisher || '未知发布者';
  if (app.version) line += ` · v${app.version}`;
  if (app.installDate) line += ` · 安装于 ${formatInstallDate(app.installDate)}`;
  return line;
}

function emptyText({ query, loaded, drive }) {
  if (String(query).trim()) return '没有匹配的应用';
  if (loaded) return drive ? `未发现安装在 ${drive} 盘的软件` : '未发现可管理的应用';
  return '暂无数据';
}

// The tile's letter: the name's first whole character (never half of a surrogate
// pair, nor a letter without its combining marks), upper-cased; "?" for no name.
export function initialOf(name) {
  const text = String(name ?? '');
  if (!text) return '?';
  let first;
  if (typeof Intl === 'object' && typeof Intl.Segmenter === 'function') {
    first = new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(text)[Symbol.iterator]().next().value.segment;
  } else {
    first = String.fromCodePoint(text.codePointAt(0));
  }
  return first.toUpperCase();
}

function AppRow({ app, starting, onUninstall }) {
  const name = String(app.name ?? '');
  const initial = initialOf(name);
  const size = typeof app.sizeBytes === 'number' && app.sizeBytes > 0 ? formatSize(app.sizeBytes) : '—';
  return (
    <div class="apps-row" data-key={app.keyName}>
      <div class="apps-avatar" aria-hidden="true">
        {initial}
      </div>
      <div class="apps-info">
        <div class="apps-name" title={name}>
          {name}
        </div>
        <div class="apps-detail">{detailLine(app)}</div>
      </div>
      <div class="apps-size">{size}</div>
      <button
        type="button"
        class="apps-uninstall"
        disabled={!app.canUninstall || starting}
        title={app.canUninstall ? '启动该应用的卸载程序' : '该应用没有可用的卸载命令'}
        onClick={() => onUninstall(app)}
      >
        {starting ? '启动中…' : '卸载'}
      </button>
    </div>
  );
}

// The installed applications of the chosen drive, with their own uninstallers.
// It exists only while its tab is shown, so the list loads each time the tab opens.
export function AppsManager({ active = true, drive = '' }) {
  const driveKey = drive || '';
  const [apps, setApps] = useState([]);
  const [loadedFor, setLoadedFor] = useState(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState('');
  const [query, setQuery] = useState('');
  const [starting, setStarting] = useState(() => new Set());

  const load = async () => {
    setLoading(true);
    setError('');
    try {
      const result = await invokeCommand('get_installed_apps', driveKey ? { drive: driveKey } : {});
      setApps(Array.isArray(result) ? result : []);
      setLoadedFor(driveKey);
    } catch (e) {
      setError((e && e.message) || '获取应用列表失败');
    } finally {
      setLoading(false);
    }
  };

  useEffect(() => {
    if (active && !loading && !error && loadedFor !== driveKey) load();
  }, [active, driveKey, loading, error, loadedFor]);

  const shown = useMemo(() => filterApps(apps, query), [apps, query]);
  const total = totalSize(apps);

  const uninstall = async (app) => {
    if (!app.canUninstall || starting.has(app.keyName)) return;
    setStarting((s) => new Set(s).add(app.keyName));
    try {
      await invokeCommand('uninstall_app', { keyName: app.keyName, source: app.source });
      toast(`已启动「${app.name}」的卸载程序，请按向导完成`);
    } catch (e) {
      toast((e && e.message) || '启动卸载程序失败');
    } finally {
      setStarting((s) => {
        const next = new Set(s);
        next.delete(app.keyName);
        return next;
      });
    }
  };

  let body;
  if (loading) {
    body = (
      <div class="apps-state">
        <span class="apps-spinner" aria-hidden="true" />
        正在读取已安装应用…
      </div>
    );
  } else if (error) {
    body = (
      <div class="apps-state apps-error">
        <span>{error}</span>
        <button type="button" class="apps-retry" onClick={load}>
          重试
        </button>
      </div>
    );
  } else if (shown.length === 0) {
    body = <div class="apps-state apps-empty">{emptyText({ query, loaded: loadedFor !== null, drive })}</div>;
  } else {
    body = shown.map((app, i) => (
      <AppRow key={`${app.source}:${app.keyName}:${i}`} app={app} starting={starting.has(app.keyName)} onUninstall={uninstall} />
    ));
  }

  return (
    <div class="apps-manager">
      <div class="apps-header">
        <div class="apps-summary">
          {drive ? (
            <>
              <b>{drive}</b> 盘共{' '}
            </>
          ) : (
            '共 '
          )}
          <b>{apps.length}</b> 个应用
          {total > 0 && (
            <>
              {' '}
              合计占用 <b>{formatSize(total)}</b>
            </>
          )}
        </div>
        <input
          type="search"
          class="apps-search"
          placeholder="搜索应用名称或发布者…"
          value={query}
          onInput={(e) => setQuery(e.currentTarget.value)}
        />
      </div>
      <div class="apps-list">{body}</div>
      <p class="apps-hint">
        {drive ? `仅展示安装在 ${drive} 盘的软件。` : ''}
        卸载将打开应用自带的卸载向导，请在其中确认；移除不再使用的应用可释放大量空间。
      </p>
    </div>
  );
}
