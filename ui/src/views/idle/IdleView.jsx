import { useCallback, useEffect, useState } from 'preact/hooks';
import { invokeCommand } from '../../lib/ipc.js';
import { colors } from '../../lib/theme.js';
import { Action } from '../../state/uiState.js';
import { DriveSelector } from './DriveSelector.jsx';
import { StorageRing } from './StorageRing.jsx';
import { detailLine, diskFigures, driveLabel, spaceStatus } from './model.js';
import './IdleView.css';

export const APP_VERSION_TEXT = 'v2.0.0';

// Home: free space of the selected drive, the drive selector and the start button.
export function IdleView({ state, dispatch }) {
  const drive = state.selectedDrive;
  const [drives, setDrives] = useState([]);
  const [open, setOpen] = useState(false);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState(null);
  const [info, setInfo] = useState(null);

  useEffect(() => {
    let live = true;
    invokeCommand('get_available_drives').then(
      (list) => live && setDrives(Array.isArray(list) ? list : []),
      (err) => console.error('[IdleView] 获取驱动器列表失败:', err),
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    let live = true;
    setLoading(true);
    setError(null);
    invokeCommand('get_disk_info', drive ? { drive } : {})
      .then(
        (answer) => {
          if (!live) return;
          setInfo(answer);
        },
        (err) => {
          if (!live) return;
          console.error('[IdleView] 获取磁盘信息失败:', err);
          setInfo(null);
          setError((err && err.message) || '无法获取磁盘信息');
        },
      )
      .finally(() => {
        if (live) setLoading(false);
      });
    return () => {
      live = false;
    };
  }, [drive]);

  const label = useCallback((d) => driveLabel(drives, d), [drives]);
  const onToggle = useCallback(() => setOpen((o) => !o), []);
  const onSelect = useCallback(
    (letter) => {
      setOpen(false);
      dispatch({ type: Action.SELECT_DRIVE, payload: { drive: letter } });
    },
    [dispatch],
  );

  const figures = loading || error ? null : diskFigures(info);
  let ring;
  let status;
  let statusColor = colors.textCaption;
  let detail = null;
  if (loading) {
    ring = <StorageRing percent={0} color={colors.border} freeGb={0} />;
    status = '正在读取磁盘信息...';
  } else if (!figures) {
    ring = <StorageRing percent={0} color={colors.border} freeGb={0} />;
    status = error || '磁盘信息加载失败';
  } else {
    const s = spaceStatus(figures.freePercent);
    ring = <StorageRing percent={figures.freePercent} color={s.color} freeGb={figures.freeGb} />;
    status = s.text;
    statusColor = s.color;
    detail = detailLine(drive, figures);
  }

  return (
    <div class="idle-view">
      <div class="idle-drive">
        <DriveSelector
          drives={drives}
          selected={drive}
          open={open}
          label={label}
          onToggle={onToggle}
          onSelect={onSelect}
        />
      </div>
      <div class="idle-disk">
        {ring}
        <div class="idle-status" style={{ color: statusColor }}>
          {status}
        </div>
        {detail && <div class="idle-detail">{detail}</div>}
      </div>
      <div class="idle-actions">
        <button
          type="button"
          class="btn-primary"
          disabled={!figures}
          onClick={() => dispatch({ type: Action.START_CLEAN })}
        >
          开始扫描
        </button>
      </div>
      <footer class="idle-footer">
        <span>{APP_VERSION_TEXT}</span>
        <span class="idle-footer-link">隐私政策</span>
      </footer>
    </div>
  );
}
