import './ProgressBar.css';

// A thin bar: a fill of `percent` (0 … 100), or an endless sliding stripe
// when no percent is given.
export function ProgressBar({ percent, color = 'var(--color-primary)', height = 6 }) {
  const radius = height / 2;
  const track = { height: `${height}px`, borderRadius: `${radius}px` };
  const known = typeof percent === 'number' && Number.isFinite(percent);
  if (!known) {
    return (
      <div class="progress-bar progress-indeterminate" role="progressbar" style={track}>
        <div class="progress-stripe" style={{ background: color, borderRadius: `${radius}px` }} />
      </div>
    );
  }
  const p = Math.min(100, Math.max(0, percent));
  return (
    <div
      class="progress-bar"
      role="progressbar"
      aria-valuemin="0"
      aria-valuemax="100"
      aria-valuenow={Math.round(p)}
      style={track}
    >
      <div class="progress-fill" style={{ width: `${p}%`, background: color, borderRadius: `${radius}px` }} />
    </div>
  );
}
