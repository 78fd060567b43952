import { useEffect, useState } from 'preact/hooks';
import { appWindow } from '../api/host.js';
import { subscribeEvent } from '../lib/ipc.js';
import { PRODUCT_NAME } from '../lib/theme.js';
import './TitleBar.css';

export const WINDOW_RESIZED_EVENT = 'velmora://window-resized';

function Glyph({ children }) {
  return (
    <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="1.2">
      {children}
    </svg>
  );
}

const UpdateGlyph = () => (
  <Glyph>
    <path d="M10 6a4 4 0 1 1-1.2-2.85" stroke-linecap="round" />
    <path d="M9.2 1.2v2.3H6.9" stroke-linecap="round" stroke-linejoin="round" />
  </Glyph>
);
const MinimizeGlyph = () => (
  <Glyph>
    <path d="M2 6h8" stroke-linecap="round" />
  </Glyph>
);
const MaximizeGlyph = () => (
  <Glyph>
    <rect x="2" y="2" width="8" height="8" rx="1" />
  </Glyph>
);
const RestoreGlyph = () => (
  <Glyph>
    <rect x="2" y="4" width="6" height="6" rx="1" />
    <path d="M4 4V3a1 1 0 0 1 1-1h4a1 1 0 0 1 1 1v4a1 1 0 0 1-1 1H8" />
  </Glyph>
);
const CloseGlyph = () => (
  <Glyph>
    <path d="M2.5 2.5l7 7M9.5 2.5l-7 7" stroke-linecap="round" />
  </Glyph>
);

function startDrag(e) {
  if (e.button !== 0) return;
  if (e.target && e.target.closest && e.target.closest('button')) return;
  appWindow.startDragging().catch((err) => console.error('窗口拖动失败:', err));
}

// The page's own title bar: icon and name (the drag region) and the window buttons.
export function TitleBar({ onCheckUpdate }) {
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    let live = true;
    appWindow.isMaximized().then(
      (m) => live && setMaximized(m === true),
      (err) => console.error('获取窗口最大化状态失败:', err),
    );
    const unsubscribe = subscribeEvent(
      WINDOW_RESIZED_EVENT,
      () => {
        appWindow.isMaximized().then(
          (m) => live && setMaximized(m === true),
          (err) => console.error('读取窗口最大化状态失败:', err),
        );
      },
      (err) => console.error('监听窗口尺寸变化失败:', err),
    );
    return () => {
      live = false;
      unsubscribe();
    };
  }, []);

  const minimize = () => appWindow.minimize().catch((err) => console.error('窗口最小化失败:', err));
  const toggleMaximize = () =>
    appWindow.toggleMaximize().catch((err) => console.error('窗口最大化切换失败:', err));
  const close = () => appWindow.close().catch((err) => console.error('窗口关闭失败:', err));
  const maxLabel = maximized ? '还原' : '最大化';

  return (
    <header class="title-bar" onMouseDown={startDrag}>
      <div class="title-bar-left">
        <img class="title-bar-icon" src="/icon.png" alt={PRODUCT_NAME} width="18" height="18" draggable={false} />
        <span class="title-bar-title">Velmora</span>
      </div>
      <div class="title-bar-buttons">
        <button type="button" class="title-bar-btn" title="检查更新" aria-label="检查更新" onClick={onCheckUpdate}>
          <UpdateGlyph />
        </button>
        <button type="button" class="title-bar-btn" title="最小化" aria-label="最小化" onClick={minimize}>
          <MinimizeGlyph />
        </button>
        <button type="button" class="title-bar-btn" title={maxLabel} aria-label={maxLabel} onClick={toggleMaximize}>
          {maximized ? <RestoreGlyph /> : <MaximizeGlyph />}
        </button>
        <button type="button" class="title-bar-btn title-bar-close" title="关闭" aria-label="关闭" onClick={close}>
          <CloseGlyph />
        </button>
      </div>
    </header>
  );
}
