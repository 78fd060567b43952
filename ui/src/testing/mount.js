import { h, render } from 'preact';
import { act } from 'preact/test-utils';

// Renders a hook inside a throw-away component; `result.current` holds its
// latest return value. `rerender(props)` renders again with new props.
export function renderHook(hook, initialProps) {
  const result = { current: undefined };
  const root = document.createElement('div');
  document.body.appendChild(root);
  function Probe(props) {
    result.current = hook(props);
    return null;
  }
  act(() => render(h(Probe, initialProps), root));
  return {
    result,
    rerender(props) {
      act(() => render(h(Probe, props), root));
    },
    unmount() {
      act(() => render(null, root));
      root.remove();
    },
  };
}

// Lets pending promise callbacks run inside act().
export async function flush() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}
