import { useEffect, useRef, useState } from 'preact/hooks';
import { ProgressBar } from '../../components/ProgressBar.jsx';
import { useCountUp } from '../../hooks/useCountUp.js';
import { formatSize } from '../../lib/format.js';
import { invokeCommand } from '../../lib/ipc.js';
import { perfLog, perfMark, perfNow } from '../../lib/perf.js';
import { colors } from '../../lib/theme.js';
import { Action } from '../../state/uiState.js';
import { buildScanConfig } from './model.js';
import { useScanProgress } from './useScanProgress.js';
import './ScanningView.css';

async function runScan(config) {
  const t0 = perfNow();
  perfMark('scan:invoke-start', { drive: config.target_drive });
  try {
    return await invokeCommand('start_scan', { config });
  } finally {
    perfLog('scan:invoke-total', perfNow() - t0);
  }
}

// Runs one scan of the selected drive and follows its progress.
export function ScanningView({ state, dispatch }) {
  const { foundBytes, currentTarget } = useScanProgress(true);
  const shownSize = useCountUp(foundBytes, 200, undefined, formatSize);
  const [cancelling, setCancelling] = useState(false);
  const cancelled = useRef(false);
  const drive = useRef(state.selectedDrive).current;

  useEffect(() => {
    let live = true;
    const t0 = perfNow();
    perfMark('scan:view-start');
    runScan(buildScanConfig(drive)).then(
      (result) => {
        if (!live || cancelled.current) return;
        perfLog('scan:view-to-complete', perfNow() - t0);
        dispatch({ type: Action.SCAN_COMPLETE, payload: { scanResult: result } });
        perfMark('scan:view-complete');
      },
      (err) => {
        if (!live || cancelled.current) return;
        console.error('[ScanningView] 扫描失败:', err);
        perfLog('scan:view-to-fail', perfNow() - t0);
        dispatch({ type: Action.SCAN_FAIL, payload: { error: (err && err.message) || '扫描失败，请重试' } });
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const onCancel = async () => {
    if (cancelled.current) return;
    cancelled.current = true;
    setCancelling(true);
    try {
      await invokeCommand('cancel_scan');
    } catch (err) {
      console.error('[ScanningView] 取消扫描失败:', err);
    }
    dispatch({ type: Action.SCAN_CANCEL });
  };

  return (
    <div class="scanning-view">
      <ProgressBar color={colors.primary} />
      <div class="scanning-body">
        <div class="scanning-label">已发现可释放空间</div>
        <div class="scanning-size">{shownSize}</div>
        <div class="scanning-target" title={currentTarget}>
          {currentTarget}
        </div>
      </div>
      <div class="scanning-actions">
        <button type="button" class="btn-secondary scanning-cancel" disabled={cancelling} onClick={onCancel}>
          {cancelling ? '正在取消...' : '取消扫描'}
        </button>
      </div>
    </div>
  );
}
