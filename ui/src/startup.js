import { appWindow } from './api/host.js';

const BLOCKED_CTRL = new Set(['r', 's', 'u', 'p', 'w']);
const BLOCKED_CTRL_SHIFT = new Set(['i', 'j', 'c', 'r']);

// True for the key presses the window swallows (reload, devtools, save, print, close).
export function isBlockedKey(e) {
  if (e.key === 'F5' || e.key === 'F12') return true;
  if (!e.ctrlKey || typeof e.key !== 'string') return false;
  const k = e.key.toLowerCase();
  if (e.shiftKey && BLOCKED_CTRL_SHIFT.has(k)) return true;
  return BLOCKED_CTRL.has(k);
}

export function installDocumentHandlers(doc = document) {
  doc.addEventListener('contextmenu', (e) => e.preventDefault());
  doc.addEventListener('keydown', (e) => {
    if (isBlockedKey(e)) e.preventDefault();
  });
  doc.addEventListener('dragover', (e) => e.preventDefault());
  doc.addEventListener('drop', (e) => e.preventDefault());
}

// The window is created hidden; show it once the first frame has been painted
// (two nested animation frames). A hidden web view may hold animation frames
// back until it is visible, so the window is also shown after a short fallback
// delay; whichever comes first shows it, once.
export const SHOW_FALLBACK_MS = 1000;

export function showWindowWhenPainted(raf = requestAnimationFrame, later = setTimeout) {
  let shown = false;
  const show = () => {
    if (shown) return;
    shown = true;
    appWindow.show().catch((e) => console.error('显示窗口失败:', e));
  };
  raf(() => raf(show));
  later(show, SHOW_FALLBACK_MS);
}
