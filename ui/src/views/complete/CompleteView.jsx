import { useEffect, useState } from 'preact/hooks';
import { appWindow } from '../../api/host.js';
import { useCountUp } from '../../hooks/useCountUp.js';
import { formatSize } from '../../lib/format.js';
import { invokeCommand } from '../../lib/ipc.js';
import { colors } from '../../lib/theme.js';
import { Action } from '../../state/uiState.js';
import { actualFreedOf, driveFigures, freedOf, leftoverLines, restartLine } from './model.js';
import './CompleteView.css';

function CheckMark() {
  return (
    <svg class="complete-check" width="72" height="72" viewBox="0 0 72 72" aria-hidden="true">
      <circle cx="36" cy="36" r="34" fill={colors.safe} />
      <path d="M22 37 L32 47 L51 27" fill="none" stroke="#fff" stroke-width="5" stroke-linecap="round" stroke-linejoin="round" />
    </svg>
  );
}

function DriveBar({ label, percent, free }) {
  return (
    <div class="complete-bar">
      <span class="complete-bar-label">{label}</span>
      <div class="complete-bar-track">
        <div class="complete-bar-fill" style={{ width: `${percent}%` }} />
      </div>
      <span class="complete-bar-text">{`${formatSize(free)} 可用`}</span>
    </div>
  );
}

// What the clean freed, the drive before and after, and what was left.
export function CompleteView({ state, dispatch }) {
  const report = state.cleanReport;
  const freed = freedOf(report);
  const actual = actualFreedOf(report);
  const shownFreed = useCountUp(freed, 1200, undefined, formatSize);
  const [disk, setDisk] = useState(null);
  const drive = state.selectedDrive;

  useEffect(() => {
    let live = true;
    invokeCommand('get_disk_info', drive ? { drive } : {}).then(
      (answer) => live && setDisk(answer),
      (err) => live && console.warn('[CompleteView] 获取磁盘信息失败:', err),
    );
    return () => {
      live = false;
    };
  }, []);

  const figures = driveFigures(freed, disk);
  const leftover = leftoverLines(report);
  const restart = restartLine(report);

  return (
    <div class="complete-view">
      <div class="complete-body">
        <CheckMark />
        <h1 class="complete-title">清理完成</h1>
        <div class="complete-label">已为您安全释放</div>
        <div class="complete-freed">{shownFreed}</div>
        {restart && <div class="complete-restart">{restart}</div>}
        {actual !== null && <div class="complete-actual">{`本次实际释放 ${formatSize(actual)}（系统实测）`}</div>}
        {figures && (
          <div class="complete-drive">
            <DriveBar label="清理前" percent={figures.beforePercent} free={figures.before} />
            <DriveBar label="清理后" percent={figures.afterPercent} free={figures.after} />
            <div class="complete-scale">
              {figures.scale.map((text, k) => (
                <span key={k}>{text}</span>
              ))}
            </div>
          </div>
        )}
        <div class="complete-safe">安全清理完成，未触及任何系统核心文件</div>
        {leftover.map((line) => (
          <div key={line.kind} class={line.kind === 'items' ? 'complete-skipped' : 'complete-failed-files'}>
            {line.text}
          </div>
        ))}
      </div>
      <div class="complete-actions">
        <button type="button" class="btn-primary" onClick={() => dispatch({ type: Action.EXIT })}>
          完成
        </button>
        <button
          type="button"
          class="btn-text"
          onClick={() => appWindow.close().catch((err) => console.error('窗口关闭失败:', err))}
        >
          退出程序
        </button>
      </div>
    </div>
  );
}
