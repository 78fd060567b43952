import { invoke, listen } from '../api/host.js';

function rejectionMessage(cmd, reason) {
  if (reason instanceof Error && reason.message) return reason.message;
  if (reason && typeof reason === 'object' && typeof reason.message === 'string' && reason.message) {
    return reason.message;
  }
  if (typeof reason === 'string' && reason) return reason;
  if (reason !== null && reason !== undefined && typeof reason !== 'object') {
    const text = String(reason);
    if (text) return text;
  }
  return `IPC 调用 '${cmd}' 失败`;
}

// Calls a named core command. Resolves with its JSON result; rejects with an
// Error whose message is the core's own text (or a fallback naming the command).
export async function invokeCommand(cmd, args = {}) {
  try {
    return await invoke(cmd, args ?? {});
  } catch (reason) {
    console.error(`[IPC] ${cmd} 调用失败:`, reason);
    throw new Error(rejectionMessage(cmd, reason));
  }
}

// Subscribes to a named core event; the handler receives the payload. Returns
// the unsubscribe function at once. Unsubscribing stops delivery immediately and
// releases the shell listener as soon as its registration has completed.
// `onError` receives a failed registration (default: a console line).
export function subscribeEvent(event, handler, onError) {
  let active = true;
  let unlisten = null;
  const release = (fn) => {
    try {
      const r = fn();
      if (r && typeof r.catch === 'function') r.catch((e) => console.error(`[IPC] 释放事件 ${event} 失败:`, e));
    } catch (e) {
      console.error(`[IPC] 释放事件 ${event} 失败:`, e);
    }
  };
  listen(event, (e) => {
    if (active) handler(e ? e.payload : undefined);
  }).then(
    (fn) => {
      if (typeof fn !== 'function') return;
      if (active) unlisten = fn;
      else release(fn);
    },
    (e) => {
      if (onError) onError(e);
      else console.error(`[IPC] 监听事件 ${event} 失败:`, e);
    },
  );
  return () => {
    if (!active) return;
    active = false;
    if (unlisten) {
      const fn = unlisten;
      unlisten = null;
      release(fn);
    }
  };
}
