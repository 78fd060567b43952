import { useEffect, useRef, useState } from 'preact/hooks';
import { ProgressBar } from '../../components/ProgressBar.jsx';
import { toast } from '../../components/Toast.jsx';
import { useCountUp } from '../../hooks/useCountUp.js';
import { formatSize } from '../../lib/format.js';
import { invokeCommand, subscribeEvent } from '../../lib/ipc.js';
import { perfLog, perfMark, perfNow } from '../../lib/perf.js';
import { colors } from '../../lib/theme.js';
import { Action } from '../../state/uiState.js';
import { buildCleanTargets } from '../result/cleanTargets.js';
import { useCleanProgress } from './useCleanProgress.js';
import { WATCHDOG_CHECK_MS, WATCHDOG_ERROR, WATCHDOG_SILENCE_MS, WATCHDOG_TOAST } from './watchdog.js';
import './CleaningView.css';

export const CLEAN_FAILED_TEXT = '清理未能完成，请重试';

async function runClean(targets) {
  const t0 = perfNow();
  perfMark('clean:invoke-start', { targets: targets.length });
  try {
    return await invokeCommand('execute_clean', { targets });
  } finally {
    perfLog('clean:invoke-total', perfNow() - t0);
  }
}

function CautionIcon() {
  return (
    <svg class="cleaning-caution" width="48" height="48" viewBox="0 0 48 48" aria-hidden="true">
      <circle cx="24" cy="24" r="22" fill={colors.cautionLight} />
      <rect x="22" y="12" width="4" height="16" rx="2" fill={colors.caution} />
      <circle cx="24" cy="34" r="2.5" fill={colors.caution} />
    </svg>
  );
}

// Runs one clean of the selection, follows its progress and, when it fails or
// the core stays silent too long, offers a retry and the way home.
export function CleaningView({ state, dispatch }) {
  const { percent, freedBytes, currentItem, isRunning, lastEventAt } = useCleanProgress(true);
  const shownFreed = useCountUp(freedBytes, 200, undefined, formatSize);
  const [phaseText, setPhaseText] = useState('');
  const live = useRef(true);
  const startedAt = useRef(0);
  const watchdog = useRef(0);
  const source = useRef({ scanResult: state.scanResult, selectedPaths: state.selectedPaths });

  const stopWatchdog = () => {
    if (watchdog.current) clearInterval(watchdog.current);
    watchdog.current = 0;
  };

  const startClean = () => {
    const targets = buildCleanTargets(source.current.scanResult, source.current.selectedPaths);
    runClean(targets).then(
      (report) => {
        if (!live.current) return;
        perfLog('clean:view-to-complete', perfNow() - startedAt.current);
        dispatch({ type: Action.CLEAN_COMPLETE, payload: { report } });
        perfMark('clean:view-complete');
      },
      (err) => {
        if (!live.current) return;
        const text = (err && err.message) || CLEAN_FAILED_TEXT;
        perfLog('clean:view-to-fail', perfNow() - startedAt.current);
        toast(text);
        dispatch({ type: Action.CLEAN_FAIL, payload: { error: text } });
      },
    );
  };

  useEffect(() => {
    live.current = true;
    startedAt.current = perfNow();
    perfMark('clean:view-start');
    const unsubscribe = subscribeEvent('deep_clean_progress', (payload) => {
      if (!payload || typeof payload.phase !== 'string' || !payload.phase) return;
      lastEventAt.current = Date.now();
      setPhaseText(payload.phase);
    });
    lastEventAt.current = Date.now();
    watchdog.current = setInterval(() => {
      if (Date.now() - lastEventAt.current <= WATCHDOG_SILENCE_MS) return;
      stopWatchdog();
      toast(WATCHDOG_TOAST);
      dispatch({ type: Action.CLEAN_FAIL, payload: { error: WATCHDOG_ERROR } });
    }, WATCHDOG_CHECK_MS);
    startClean();
    return () => {
      live.current = false;
      unsubscribe();
      stopWatchdog();
    };
  }, []);

  useEffect(() => {
    if (!isRunning) stopWatchdog();
  }, [isRunning]);

  const onRetry = () => {
    dispatch({ type: Action.CLEAN_RETRY });
    startClean();
  };

  // Home with the drive kept; whatever the abandoned call answers later is dropped.
  const onHome = () => {
    live.current = false;
    stopWatchdog();
    dispatch({ type: Action.EXIT });
  };

  if (state.cleanError) {
    return (
      <div class="cleaning-view cleaning-failed">
        <div class="cleaning-body">
          <CautionIcon />
          <div class="cleaning-title">清理未能完成</div>
          <div class="cleaning-error">{state.cleanError}</div>
        </div>
        <div class="cleaning-actions">
          <button type="button" class="btn-secondary cleaning-home" onClick={onHome}>
            返回首页
          </button>
          <button type="button" class="btn-primary cleaning-retry" onClick={onRetry}>
            重试
          </button>
        </div>
      </div>
    );
  }

  const current = phaseText || currentItem || '正在准备清理...';
  return (
    <div class="cleaning-view">
      <div class="cleaning-progress">
        <ProgressBar percent={percent} color={colors.safe} height={6} />
        <div class="cleaning-percent">{`${Math.round(percent)}%`}</div>
      </div>
      <div class="cleaning-body">
        <div class="cleaning-label">正在清理...</div>
        <div class="cleaning-current" key={current} title={current}>
          {current}
        </div>
        <div class="cleaning-label cleaning-freed-label">已释放空间</div>
        <div class="cleaning-freed">{shownFreed}</div>
      </div>
    </div>
  );
}
