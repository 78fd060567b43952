import { formatSize } from '../../lib/format.js';

// Asks before orphaned profiles are backed up and deleted; the continue button
// waits for the tick.
export function OrphanConfirmDialog({ items, acknowledged, onAcknowledge, onCancel, onConfirm }) {
  return (
    <div class="modal-backdrop">
      <div class="modal orphan-dialog" role="dialog" aria-modal="true" aria-labelledby="orphan-dialog-title">
        <h2 id="orphan-dialog-title" class="modal-title">
          备份并删除孤儿档案
        </h2>
        <p class="orphan-dialog-warning">
          将先把个人数据备份到 D:\VelmoraBackup，校验一致后删除原档案；AppData 缓存不备份。
        </p>
        {items.map((item, i) => (
          <p class="orphan-dialog-item" key={`${i}:${item.path}`}>
            待清理：<b>{item.path}</b>（{formatSize(item.size_bytes)}）
          </p>
        ))}
        <p class="orphan-dialog-warning">删除操作不可撤销，请确认备份目录位于非系统盘且空间充足。</p>
        <label class="orphan-dialog-ack">
          <input type="checkbox" checked={acknowledged} onChange={(e) => onAcknowledge(e.currentTarget.checked)} />
          我已了解上述风险，确认清理所选内容
        </label>
        <div class="modal-actions">
          <button type="button" class="btn-secondary" onClick={onCancel}>
            取消
          </button>
          <button type="button" class="btn-primary-small" disabled={!acknowledged} onClick={onConfirm}>
            确认并继续清理
          </button>
        </div>
      </div>
    </div>
  );
}
