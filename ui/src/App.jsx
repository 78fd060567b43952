import { useEffect, useReducer, useState } from 'preact/hooks';
import { TitleBar } from './components/TitleBar.jsx';
import { ToastHost, toast } from './components/Toast.jsx';
import { UpdateDialog } from './components/UpdateDialog.jsx';
import { useAutoUpdate } from './hooks/useAutoUpdate.js';
import { useEnvCheck } from './hooks/useEnvCheck.js';
import { useViewTransition } from './hooks/useViewTransition.js';
import { subscribeEvent } from './lib/ipc.js';
import { Action, Phase, initialUiState, reduceUiState, viewKeyFor } from './state/uiState.js';
import { IdleView } from './views/idle/IdleView.jsx';
import { ScanningView } from './views/scanning/ScanningView.jsx';
import { ResultView } from './views/result/ResultView.jsx';
import { CleaningView } from './views/cleaning/CleaningView.jsx';
import { CompleteView } from './views/complete/CompleteView.jsx';
import './App.css';

const VIEWS = {
  [Phase.IDLE]: IdleView,
  [Phase.SCANNING]: ScanningView,
  [Phase.RESULT]: ResultView,
  [Phase.CLEANING]: CleaningView,
  [Phase.COMPLETE]: CompleteView,
};

export function App() {
  const [state, dispatch] = useReducer(reduceUiState, initialUiState);

  useEffect(
    () =>
      subscribeEvent('deep_system_supplement', (payload) =>
        dispatch({ type: Action.SCAN_SUPPLEMENT, payload }),
      ),
    [],
  );

  useEnvCheck(state, dispatch);
  useAutoUpdate();

  const [updateOpen, setUpdateOpen] = useState(false);
  useEffect(() => subscribeEvent('update://done', () => toast('新版本已下载，即将重启更新…')), []);

  useEffect(() => {
    if (state.error) toast(state.error);
  }, [state.error]);

  const shown = useViewTransition(viewKeyFor(state));
  const View = VIEWS[shown.key] || IdleView;

  return (
    <div class="app">
      <TitleBar onCheckUpdate={() => setUpdateOpen(true)} />
      <main class="view-container">
        <div key={shown.key} class={`view-frame view-${shown.stage}`} data-view={shown.key}>
          <View state={state} dispatch={dispatch} />
        </div>
      </main>
      <UpdateDialog open={updateOpen} onClose={() => setUpdateOpen(false)} />
      <ToastHost />
    </div>
  );
}
