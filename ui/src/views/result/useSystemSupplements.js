import { useEffect } from 'preact/hooks';
import { invokeCommand } from '../../lib/ipc.js';
import { Action, Phase } from '../../state/uiState.js';
import { buildOrphanProfileSupplement, buildVssQuotaSupplement } from './supplements.js';

// Scans already supplemented (or being supplemented), for the life of the page.
const supplementedSessions = new Set();

export function resetSupplementedSessions() {
  supplementedSessions.clear();
}

function settle(promise) {
  return promise.then(
    (value) => ({ ok: true, value }),
    () => ({ ok: false }),
  );
}

// Once per scan: asks the core for the restore-point analysis and the user
// profiles at the same time and dispatches what can be built from them.
export function useSystemSupplements(state, dispatch) {
  const sessionId = state.scanResult ? state.scanResult.session_id : undefined;
  const { phase } = state;

  useEffect(() => {
    if (phase !== Phase.RESULT || !sessionId || supplementedSessions.has(sessionId)) return undefined;
    supplementedSessions.add(sessionId);
    let live = true;
    Promise.all([settle(invokeCommand('analyze_system_space')), settle(invokeCommand('scan_user_profiles'))]).then(
      ([analysis, profiles]) => {
        if (!live) return;
        const vss = analysis.ok ? buildVssQuotaSupplement(sessionId, analysis.value) : null;
        const orphans = profiles.ok ? buildOrphanProfileSupplement(sessionId, profiles.value) : null;
        if (!vss && !orphans) {
          supplementedSessions.delete(sessionId);
          return;
        }
        if (vss) dispatch({ type: Action.SCAN_SUPPLEMENT, payload: vss });
        if (orphans) dispatch({ type: Action.SCAN_SUPPLEMENT, payload: orphans });
      },
    );
    return () => {
      live = false;
    };
  }, [phase, sessionId]);
}
