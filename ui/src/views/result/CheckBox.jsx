import { useEffect, useRef } from 'preact/hooks';

// A check box with a third, mixed state. Its clicks stay with it: a box on a
// row that opens on click does not open the row.
export function CheckBox({ state, onToggle, label, class: className }) {
  const ref = useRef(null);
  useEffect(() => {
    if (ref.current) ref.current.indeterminate = state === 'some';
  }, [state]);
  return (
    <input
      ref={ref}
      type="checkbox"
      class={className ? `check-box ${className}` : 'check-box'}
      checked={state === 'all'}
      aria-checked={state === 'some' ? 'mixed' : state === 'all' ? 'true' : 'false'}
      aria-label={label}
      onClick={(e) => {
        e.stopPropagation();
        onToggle();
      }}
    />
  );
}
