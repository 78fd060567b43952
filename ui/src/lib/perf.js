// Diagnostic timing lines on the console, each beginning with "[PERF]".

export function perfNow() {
  return typeof performance !== 'undefined' && performance.now ? performance.now() : Date.now();
}

export function formatDuration(ms) {
  if (ms < 1000) return `${Math.round(ms)}ms`;
  return `${(ms / 1000).toFixed(2)}s`;
}

export function perfLine(label, ms, extra) {
  let line = `[PERF] ${label} 耗时 ${formatDuration(ms)}`;
  if (extra && Object.keys(extra).length > 0) line += ` ${JSON.stringify(extra)}`;
  return line;
}

export function perfLog(label, ms, extra) {
  console.log(perfLine(label, ms, extra));
}

// A point in time without a duration, e.g. "[PERF] scan:invoke-start".
export function perfMark(label, extra) {
  let line = `[PERF] ${label}`;
  if (extra && Object.keys(extra).length > 0) line += ` ${JSON.stringify(extra)}`;
  console.log(line);
}
