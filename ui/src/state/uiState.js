import { mergeSupplement } from './mergeSupplement.js';

export const Phase = Object.freeze({
  IDLE: 'IDLE',
  ENV_CHECK: 'ENV_CHECK',
  SCANNING: 'SCANNING',
  RESULT: 'RESULT',
  CLEANING: 'CLEANING',
  COMPLETE: 'COMPLETE',
});

export const Action = Object.freeze({
  START_CLEAN: 'START_CLEAN',
  SELECT_DRIVE: 'SELECT_DRIVE',
  ENV_CHECK_PASS: 'ENV_CHECK_PASS',
  ENV_CHECK_FAIL: 'ENV_CHECK_FAIL',
  SCAN_COMPLETE: 'SCAN_COMPLETE',
  SCAN_CANCEL: 'SCAN_CANCEL',
  SCAN_FAIL: 'SCAN_FAIL',
  SCAN_SUPPLEMENT: 'SCAN_SUPPLEMENT',
  CLEAN_REQUESTED: 'CLEAN_REQUESTED',
  CLEAN_COMPLETE: 'CLEAN_COMPLETE',
  CLEAN_FAIL: 'CLEAN_FAIL',
  CLEAN_RETRY: 'CLEAN_RETRY',
  EXIT: 'EXIT',
});

export const DEFAULT_DRIVE = 'C:';

export const initialUiState = Object.freeze({
  phase: Phase.IDLE,
  prevPhase: null,
  scanResult: null,
  cleanReport: null,
  error: null,
  cleanError: null,
  selectedPaths: null,
  selectedDrive: DEFAULT_DRIVE,
  // Supplements that arrived while the scan ran, folded in when it completes.
  pendingSupplements: [],
});

function field(action, name) {
  const p = action.payload;
  return p && typeof p === 'object' ? p[name] : undefined;
}

// The page's one state machine: each action counts only in the phases listed;
// every other pair leaves the state as it is (same object).
export function reduceUiState(state, action) {
  if (!action || typeof action !== 'object') return state;
  const { phase } = state;
  switch (action.type) {
    case Action.START_CLEAN:
      if (phase !== Phase.IDLE) return state;
      return { ...state, phase: Phase.ENV_CHECK, prevPhase: Phase.IDLE, error: null };

    case Action.SELECT_DRIVE:
      if (phase !== Phase.IDLE) return state;
      return { ...state, selectedDrive: field(action, 'drive') || DEFAULT_DRIVE };

    case Action.ENV_CHECK_PASS:
      if (phase !== Phase.ENV_CHECK) return state;
      return {
        ...state,
        phase: state.prevPhase === Phase.RESULT ? Phase.CLEANING : Phase.SCANNING,
        prevPhase: null,
        pendingSupplements: [],
      };

    case Action.ENV_CHECK_FAIL:
      if (phase !== Phase.ENV_CHECK) return state;
      return {
        ...state,
        phase: state.prevPhase === Phase.RESULT ? Phase.RESULT : Phase.IDLE,
        prevPhase: null,
        error: field(action, 'error') || '环境检查失败',
      };

    case Action.SCAN_COMPLETE: {
      if (phase !== Phase.SCANNING) return state;
      // The deep-system analysis may answer before the scan does.
      let scanResult = field(action, 'scanResult') || null;
      for (const supplement of state.pendingSupplements || []) {
        scanResult = mergeSupplement(scanResult, supplement) || scanResult;
      }
      return { ...state, phase: Phase.RESULT, scanResult, pendingSupplements: [] };
    }

    case Action.SCAN_CANCEL:
      if (phase !== Phase.SCANNING) return state;
      return { ...state, phase: Phase.IDLE, scanResult: null, pendingSupplements: [] };

    case Action.SCAN_FAIL:
      if (phase !== Phase.SCANNING) return state;
      return {
        ...state,
        phase: Phase.IDLE,
        scanResult: null,
        pendingSupplements: [],
        error: field(action, 'error') || '扫描失败，请重试',
      };

    case Action.SCAN_SUPPLEMENT: {
      const supplement = action.payload;
      if (phase === Phase.SCANNING) {
        if (!supplement || typeof supplement !== 'object') return state;
        return { ...state, pendingSupplements: [...(state.pendingSupplements || []), supplement] };
      }
      if (phase !== Phase.RESULT) return state;
      const merged = mergeSupplement(state.scanResult, supplement);
      return merged ? { ...state, scanResult: merged } : state;
    }

    case Action.CLEAN_REQUESTED:
      if (phase !== Phase.RESULT) return state;
      return {
        ...state,
        phase: Phase.ENV_CHECK,
        prevPhase: Phase.RESULT,
        error: null,
        selectedPaths: field(action, 'selectedPaths') || null,
      };

    case Action.CLEAN_COMPLETE:
      if (phase !== Phase.CLEANING) return state;
      return {
        ...state,
        phase: Phase.COMPLETE,
        cleanReport: field(action, 'report') || null,
        cleanError: null,
      };

    case Action.CLEAN_FAIL:
      if (phase !== Phase.CLEANING) return state;
      return { ...state, cleanError: field(action, 'error') || '清理未能完成，请重试' };

    case Action.CLEAN_RETRY:
      if (phase !== Phase.CLEANING) return state;
      return { ...state, cleanError: null };

    case Action.EXIT:
      // "完成" after a clean, or "返回首页" from a failed one.
      if (phase !== Phase.COMPLETE && !(phase === Phase.CLEANING && state.cleanError)) return state;
      return { ...initialUiState, selectedDrive: state.selectedDrive };

    default:
      return state;
  }
}

// The view shown for a state: the phase itself, except that the environment
// check runs under the view that started it.
export function viewKeyFor(state) {
  if (state.phase === Phase.ENV_CHECK) {
    return state.prevPhase === Phase.RESULT ? Phase.RESULT : Phase.IDLE;
  }
  return state.phase;
}
