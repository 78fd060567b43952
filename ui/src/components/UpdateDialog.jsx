import { useEffect, useState } from 'preact/hooks';
import { invokeCommand, subscribeEvent } from '../lib/ipc.js';
import { toast } from './Toast.jsx';
import './UpdateDialog.css';

// Checks for a newer version each time it opens and installs it on request. Its
// state lives as long as the page: closing the dialog does not stop a download.
export function UpdateDialog({ open, onClose }) {
  const [info, setInfo] = useState(null);
  const [checking, setChecking] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [percent, setPercent] = useState(0);
  const [error, setError] = useState('');

  useEffect(() => {
    const offProgress = subscribeEvent('update://progress', (payload) => setPercent(Number(payload) || 0));
    const offDone = subscribeEvent('update://done', () => {
      setInstalling(false);
      setPercent(100);
      toast('更新已安装，即将重启…');
    });
    return () => {
      offProgress();
      offDone();
    };
  }, []);

  useEffect(() => {
    if (!open) return undefined;
    let live = true;
    setChecking(true);
    setError('');
    invokeCommand('check_update')
      .then((answer) => {
        if (!live) return;
        setInfo(answer);
        if (!answer || !answer.available) {
          toast('当前已是最新版本');
          onClose();
        }
      })
      .catch((e) => {
        if (!live) return;
        const message = (e && e.message) || '检查更新失败';
        setError(message);
        // The core's own failures already say what failed.
        toast(message.startsWith('检查更新失败') ? message : `检查更新失败：${message}`);
      })
      .finally(() => {
        if (live) setChecking(false);
      });
    return () => {
      live = false;
    };
  }, [open]);

  const install = async () => {
    setInstalling(true);
    setPercent(0);
    setError('');
    try {
      await invokeCommand('download_and_install_update');
    } catch (e) {
      setInstalling(false);
      const message = (e && e.message) || '更新失败';
      setError(message);
      toast(`更新失败：${message}`);
    }
  };

  if (!open) return null;
  const available = Boolean(info && info.available);
  const title = checking ? '正在检查更新…' : available ? '发现新版本' : '检查更新';
  const shownPercent = Math.round(Math.min(Math.max(percent, 0), 100));

  return (
    <div class="update-mask" onClick={() => !installing && onClose()}>
      <div class="update-dialog" role="dialog" aria-modal="true" aria-label={title} onClick={(e) => e.stopPropagation()}>
        <div class="update-header">
          <span class="update-title">{title}</span>
          {!installing && (
            <button type="button" class="update-close" aria-label="关闭" onClick={onClose}>
              ×
            </button>
          )}
        </div>
        {error && <p class="update-error">{error}</p>}
        {available && !installing && (
          <div class="update-body">
            <p class="update-versions">
              当前版本 {info.currentVersion} → <span class="update-latest">v{info.latestVersion}</span>
            </p>
            {info.releaseNotes && (
              <>
                <p class="update-notes-title">更新内容</p>
                <pre class="update-notes">{info.releaseNotes}</pre>
              </>
            )}
          </div>
        )}
        {installing && (
          <div class="update-body">
            <p>正在下载并安装更新…</p>
            <div class="update-bar">
              <div class="update-bar-fill" style={{ width: `${shownPercent}%` }} />
            </div>
            <p class="update-percent">{`${shownPercent}%`}</p>
          </div>
        )}
        <div class="update-footer">
          {checking ? (
            <span class="update-hint">正在连接更新服务器…</span>
          ) : installing ? (
            <span class="update-hint">请勿关闭应用，更新完成后将自动重启</span>
          ) : available ? (
            <>
              <button type="button" class="btn-secondary" onClick={onClose}>
                稍后
              </button>
              <button type="button" class="btn-primary-small" onClick={install}>
                立即更新
              </button>
            </>
          ) : (
            <button type="button" class="btn-secondary" onClick={onClose}>
              关闭
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
