import { useEffect, useRef } from 'preact/hooks';
import { invokeCommand } from '../lib/ipc.js';
import { Action, Phase } from '../state/uiState.js';

export const NEED_ADMIN_SCAN = '需要管理员权限才能执行扫描，请右键以管理员身份运行';
export const NEED_ADMIN_CLEAN = '需要管理员权限才能执行清理，请右键以管理员身份运行';
export const ENV_CHECK_RETRY = '环境检查失败，请重试';

// The administrator check that runs once each time the phase becomes ENV_CHECK.
// An answer that arrives after the phase has changed is dropped.
export function useEnvCheck(state, dispatch) {
  const started = useRef(false);
  const forClean = state.prevPhase === Phase.RESULT;

  useEffect(() => {
    if (state.phase !== Phase.ENV_CHECK) {
      started.current = false;
      return undefined;
    }
    if (started.current) return undefined;
    started.current = true;

    let live = true;
    invokeCommand('check_admin_privileges').then(
      (isAdmin) => {
        if (!live) return;
        if (isAdmin === true) {
          dispatch({ type: Action.ENV_CHECK_PASS });
        } else {
          dispatch({
            type: Action.ENV_CHECK_FAIL,
            payload: { error: forClean ? NEED_ADMIN_CLEAN : NEED_ADMIN_SCAN },
          });
        }
      },
      (err) => {
        if (!live) return;
        const message = err && err.message ? err.message : '';
        dispatch({
          type: Action.ENV_CHECK_FAIL,
          payload: { error: forClean ? message : message || ENV_CHECK_RETRY },
        });
      },
    );
    return () => {
      live = false;
    };
  }, [state.phase]);
}
