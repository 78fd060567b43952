import { useState } from 'preact/hooks';
import { formatSize } from '../../lib/format.js';
import { invokeCommand } from '../../lib/ipc.js';
import { CheckBox } from './CheckBox.jsx';
import { RiskTag } from './RiskTag.jsx';
import {
  SYSTEM_ACTION,
  categoryCheckState,
  categoryIcon,
  countSelected,
  hasDeepItem,
  isInfoItem,
  itemName,
  rowDelayMs,
  rowFigures,
  selectableItems,
  visibleItems,
} from './model.js';

function openFolder(item) {
  invokeCommand('open_folder', { path: item.path, isDirectory: !!item.is_directory }).catch((err) =>
    console.warn('[ListItem] 打开文件夹失败:', err),
  );
}

// Holds a check box's place where there is nothing to choose, so the lines stay aligned.
function NoCheckBox() {
  return <span class="check-box-none" aria-hidden="true" />;
}

// One category row: closed it shows the category; open, its items. Information-only items are
// shown without a check box and count nowhere.
export function ListItem({ category, index, selection, onToggleItem, onToggleCategory }) {
  const [open, setOpen] = useState(false);
  const items = visibleItems(category);
  const choosable = selectableItems(category);
  const row = rowFigures(category);
  const k = countSelected(
    choosable.map((i) => i.path),
    selection,
  );
  const toggleOpen = () => setOpen((o) => !o);
  return (
    <div class="list-item" style={{ animationDelay: `${rowDelayMs(index)}ms` }}>
      <div
        class="list-item-row"
        role="button"
        tabIndex={0}
        aria-expanded={open}
        onClick={toggleOpen}
        onKeyDown={(e) => {
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            toggleOpen();
          }
        }}
      >
        <span class={open ? 'list-item-chevron open' : 'list-item-chevron'}>›</span>
        {choosable.length > 0 ? (
          <CheckBox state={categoryCheckState(category, selection)} label={category.name} onToggle={() => onToggleCategory(category)} />
        ) : (
          <NoCheckBox />
        )}
        <span class="list-item-icon" aria-hidden="true">
          {categoryIcon(category.icon)}
        </span>
        <span class="list-item-name">{category.name}</span>
        {hasDeepItem(category) && <span class="list-item-deep">深度</span>}
        {k > 0 && (
          <span class="list-item-count">
            ({k}/{choosable.length})
          </span>
        )}
        {row.risk !== null && (
          <>
            <span class="list-item-size">{formatSize(row.bytes)}</span>
            <RiskTag level={row.risk} />
          </>
        )}
      </div>
      {open && (
        <div class="list-item-body">
          {category.description ? <div class="list-item-description">{category.description}</div> : null}
          {items.map((item, i) => (
            <div
              class={isInfoItem(item) ? 'list-item-entry list-item-info' : 'list-item-entry'}
              key={`${i}:${item.path}`}
              title={item.path}
            >
              {isInfoItem(item) ? (
                <NoCheckBox />
              ) : (
                <CheckBox
                  state={selection.has(item.path) ? 'all' : 'none'}
                  label={itemName(item)}
                  onToggle={() => onToggleItem(item.path)}
                />
              )}
              <span class="list-item-entry-name">{itemName(item)}</span>
              <span class="list-item-entry-size">{formatSize(item.size_bytes)}</span>
              {item.kind !== SYSTEM_ACTION && (
                <button
                  type="button"
                  class="list-item-open"
                  title="打开文件夹"
                  aria-label="打开文件夹"
                  onClick={(e) => {
                    e.stopPropagation();
                    openFolder(item);
                  }}
                >
                  {'\u{1F4C2}'}
                </button>
              )}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
