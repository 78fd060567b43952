import { useMemo, useState } from 'preact/hooks';
import { AppsManager } from '../../components/AppsManager.jsx';
import { useCountUp } from '../../hooks/useCountUp.js';
import { formatSize } from '../../lib/format.js';
import { Action } from '../../state/uiState.js';
import { CheckBox } from './CheckBox.jsx';
import { ListItem } from './ListItem.jsx';
import { OrphanConfirmDialog } from './OrphanConfirmDialog.jsx';
import {
  allSelected,
  countSelected,
  deriveLists,
  initialSelection,
  percentOf,
  selectedBytes,
  selectedOrphanItems,
  sizeOf,
  toggleAll,
  toggleCategory,
  toggleItem,
} from './model.js';
import { useSystemSupplements } from './useSystemSupplements.js';
import './ResultView.css';

export const Tab = Object.freeze({
  CLEANABLE: 'cleanable',
  RANKING: 'ranking',
  SUGGESTIONS: 'suggestions',
  APPS: 'apps',
});

// The tabs shown for the derived lists, in order.
export function visibleTabs(lists) {
  const tabs = [{ id: Tab.CLEANABLE, label: '可清理项目' }];
  if (lists.ranking.length > 0) tabs.push({ id: Tab.RANKING, label: '空间占用排行' });
  if (lists.suggestions.length > 0) tabs.push({ id: Tab.SUGGESTIONS, label: '迁移建议' });
  tabs.push({ id: Tab.APPS, label: '应用卸载' });
  return tabs;
}

function CleanableTab({ lists, selection, setSelection }) {
  const { cleanable, selectable } = lists;
  return (
    <div class="result-cleanable">
      {selectable.length > 0 && (
        <div class="result-select-all">
          <label class="result-select-all-label">
            <CheckBox
              state={allSelected(selectable, selection) ? 'all' : 'none'}
              label="全选"
              onToggle={() => setSelection((s) => toggleAll(selectable, s))}
            />
            全选
          </label>
          <span class="result-selected-count">已选 {countSelected(selectable, selection)} 项</span>
        </div>
      )}
      {cleanable.length === 0 ? (
        <div class="result-empty">未发现可清理项目</div>
      ) : (
        cleanable.map((category, index) => (
          <ListItem
            key={category.id}
            category={category}
            index={index}
            selection={selection}
            onToggleItem={(path) => setSelection((s) => toggleItem(s, path))}
            onToggleCategory={(c) => setSelection((s) => toggleCategory(s, c))}
          />
        ))
      )}
    </div>
  );
}

function RankingTab({ lists }) {
  return (
    <div class="result-ranking">
      <p class="result-note">以下为您的用户目录中占用空间最大的目录（仅作分析，不参与清理）</p>
      {lists.ranking.map((item, i) => (
        <div class="result-bar-row" key={`${i}:${item.path}`}>
          <span class="result-rank">{i + 1}</span>
          <div class="result-bar-main">
            <span class="result-bar-path" title={item.path}>
              {item.path}
            </span>
            <div class="result-bar-track">
              <div class="result-bar-fill" style={{ width: `${percentOf(sizeOf(item), lists.rankingMax)}%` }} />
            </div>
          </div>
          <span class="result-bar-size">{formatSize(item.size_bytes)}</span>
        </div>
      ))}
    </div>
  );
}

function SuggestionsTab({ lists }) {
  return (
    <div class="result-suggestions">
      <p class="result-note">
        {`以下目录占用空间较大（合计 ${formatSize(lists.suggestionsTotal)}）， 将其迁移到其他盘可释放 C 盘空间。此为手动操作建议，不参与自动清理。`}
      </p>
      {lists.suggestions.map((item, i) => (
        <div class="result-bar-row" key={`${i}:${item.path}`}>
          <div class="result-bar-main">
            <span class="result-bar-path" title={item.path}>
              {item.path}
            </span>
            <div class="result-bar-track">
              <div
                class="result-bar-fill"
                style={{ width: `${percentOf(sizeOf(item), lists.suggestionsTotal)}%` }}
              />
            </div>
          </div>
          <span class="result-bar-size">{formatSize(item.size_bytes)}</span>
        </div>
      ))}
    </div>
  );
}

// The scan result: what can be cleaned, with a selection, and what is only
// worth knowing.
export function ResultView({ state, dispatch }) {
  useSystemSupplements(state, dispatch);
  const lists = useMemo(() => deriveLists(state.scanResult), [state.scanResult]);
  const [selection, setSelection] = useState(() => initialSelection(state.scanResult));
  const [tab, setTab] = useState(Tab.CLEANABLE);
  const [orphans, setOrphans] = useState(null);
  const [acknowledged, setAcknowledged] = useState(false);

  const shownSize = useCountUp(selectedBytes(lists.cleanable, selection), 1200, undefined, formatSize);
  const tabs = visibleTabs(lists);
  const activeTab = tabs.some((t) => t.id === tab) ? tab : Tab.CLEANABLE;
  const selectedCount = countSelected(lists.selectable, selection);

  const requestClean = () =>
    dispatch({ type: Action.CLEAN_REQUESTED, payload: { selectedPaths: [...selection] } });
  const onClean = () => {
    const found = selectedOrphanItems(lists.cleanable, selection);
    if (found.length > 0) {
      setAcknowledged(false);
      setOrphans(found);
      return;
    }
    requestClean();
  };

  return (
    <div class="result-view">
      <header class="result-header">
        <h1 class="result-title">扫描完成，发现以下可清理项目</h1>
        <div class="result-estimate">
          <span class="result-estimate-label">预计可释放</span>
          <span class="result-estimate-size">{shownSize}</span>
        </div>
      </header>
      <nav class="result-tabs" role="tablist">
        {tabs.map((t) => (
          <button
            type="button"
            role="tab"
            key={t.id}
            aria-selected={t.id === activeTab}
            class={t.id === activeTab ? 'result-tab active' : 'result-tab'}
            onClick={() => setTab(t.id)}
          >
            {t.label}
          </button>
        ))}
      </nav>
      <section class="result-content" data-tab={activeTab}>
        {activeTab === Tab.CLEANABLE && <CleanableTab lists={lists} selection={selection} setSelection={setSelection} />}
        {activeTab === Tab.RANKING && <RankingTab lists={lists} />}
        {activeTab === Tab.SUGGESTIONS && <SuggestionsTab lists={lists} />}
        {activeTab === Tab.APPS && (
          <div class="result-apps">
            <AppsManager active drive={state.selectedDrive} />
          </div>
        )}
      </section>
      {activeTab !== Tab.APPS && (
        <footer class="result-actions">
          <button type="button" class="btn-primary result-clean" disabled={selectedCount === 0} onClick={onClean}>
            {`清理所选内容 (${selectedCount})`}
          </button>
        </footer>
      )}
      {orphans && (
        <OrphanConfirmDialog
          items={orphans}
          acknowledged={acknowledged}
          onAcknowledge={setAcknowledged}
          onCancel={() => setOrphans(null)}
          onConfirm={() => {
            setOrphans(null);
            requestClean();
          }}
        />
      )}
    </div>
  );
}
