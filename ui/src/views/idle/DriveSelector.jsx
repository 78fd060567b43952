import { driveName, driveSpaceText } from './model.js';
import './DriveSelector.css';

export function DriveSelector({ drives, selected, open, label, onToggle, onSelect }) {
  const list = Array.isArray(drives) ? drives.filter((d) => d && d.letter) : [];
  return (
    <div class="drive-selector">
      <button
        type="button"
        class="drive-selector-button"
        aria-haspopup="listbox"
        aria-expanded={open ? 'true' : 'false'}
        onClick={onToggle}
      >
        <span class="drive-selector-emoji" aria-hidden="true">
          💾
        </span>
        <span class="drive-selector-label">{label(selected)}</span>
        <span class={open ? 'drive-selector-arrow open' : 'drive-selector-arrow'} aria-hidden="true">
          ›
        </span>
      </button>
      {open && (
        <ul class="drive-selector-menu" role="listbox">
          {list.map((d) => {
            const space = driveSpaceText(d);
            return (
              <li
                key={d.letter}
                role="option"
                aria-selected={d.letter === selected ? 'true' : 'false'}
                class={d.letter === selected ? 'drive-option selected' : 'drive-option'}
                onClick={() => onSelect(d.letter)}
              >
                <span class="drive-option-letter">{d.letter}</span>
                <span class="drive-option-name">{driveName(d)}</span>
                {space && <span class="drive-option-space">{space}</span>}
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
