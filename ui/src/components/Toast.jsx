import { useEffect, useRef, useState } from 'preact/hooks';
import './Toast.css';

export const TOAST_DEFAULT_MS = 3000;
export const TOAST_EXIT_MS = 200;

let hostAdd = null;
let nextId = 1;

// Shows a short message at the top of the window. Does nothing until the
// toast host is mounted.
export function toast(message, duration = TOAST_DEFAULT_MS) {
  if (hostAdd) hostAdd(String(message), duration);
}

function InfoIcon() {
  return (
    <svg class="toast-icon" width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
      <circle cx="8" cy="8" r="7" fill="none" stroke="currentColor" stroke-width="1.5" />
      <rect x="7.25" y="7" width="1.5" height="4.5" rx="0.75" fill="currentColor" />
      <circle cx="8" cy="4.75" r="0.9" fill="currentColor" />
    </svg>
  );
}

export function ToastHost() {
  const [toasts, setToasts] = useState([]);
  const timers = useRef(new Set());

  useEffect(() => {
    const later = (fn, ms) => {
      const id = setTimeout(() => {
        timers.current.delete(id);
        fn();
      }, ms);
      timers.current.add(id);
    };
    const add = (message, duration) => {
      const id = nextId++;
      setToasts((list) => [...list, { id, message, exiting: false }]);
      later(() => {
        setToasts((list) => list.map((t) => (t.id === id ? { ...t, exiting: true } : t)));
        later(() => setToasts((list) => list.filter((t) => t.id !== id)), TOAST_EXIT_MS);
      }, duration);
    };
    hostAdd = add;
    return () => {
      if (hostAdd === add) hostAdd = null;
      for (const id of timers.current) clearTimeout(id);
      timers.current.clear();
    };
  }, []);

  return (
    <div class="toast-host" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.id} class={t.exiting ? 'toast toast-exit' : 'toast'} role="status">
          <InfoIcon />
          <span class="toast-text">{t.message}</span>
        </div>
      ))}
    </div>
  );
}
