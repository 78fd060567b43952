import './PendingView.css';

// Frame of the result, cleaning and completion phases; their contents are
// filled in by their own views.
export function PendingView({ state }) {
  return <div class="pending-view" data-phase={state.phase} />;
}
