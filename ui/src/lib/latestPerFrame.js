import { subscribeEvent } from './ipc.js';

// Follows a core event that can arrive faster than the screen repaints: every
// object payload goes to `onEvent` (when given) as it arrives, and only the
// newest one reaches `apply`, at most once per animation frame. Returns the
// function that stops following (and drops a frame still pending).
export function followLatestPerFrame(event, apply, onEvent) {
  let pending = null;
  let frame = 0;
  const applyPending = () => {
    frame = 0;
    const e = pending;
    pending = null;
    if (e) apply(e);
  };
  const unsubscribe = subscribeEvent(event, (payload) => {
    if (!payload || typeof payload !== 'object') return;
    if (onEvent) onEvent(payload);
    pending = payload;
    if (!frame) frame = requestAnimationFrame(applyPending);
  });
  return () => {
    unsubscribe();
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
    pending = null;
  };
}
