// The one place that touches the shell's page-side object. Everything else in
// the page goes through these functions, so tests can replace this module.

function host() {
  const h = typeof window !== 'undefined' ? window.__VELMORA__ : undefined;
  if (!h) throw new Error('宿主接口不可用');
  return h;
}

function call(fn) {
  try {
    return Promise.resolve(fn(host()));
  } catch (e) {
    return Promise.reject(e);
  }
}

export function invoke(cmd, args) {
  return call((h) => h.invoke(cmd, args));
}

// Resolves with the shell's unlisten function once the listener is registered.
export function listen(event, handler) {
  return call((h) => h.listen(event, handler));
}

export const appWindow = {
  isMaximized: () => call((h) => h.window.isMaximized()),
  minimize: () => call((h) => h.window.minimize()),
  toggleMaximize: () => call((h) => h.window.toggleMaximize()),
  close: () => call((h) => h.window.close()),
  show: () => call((h) => h.window.show()),
  startDragging: () => call((h) => h.window.startDragging()),
};
