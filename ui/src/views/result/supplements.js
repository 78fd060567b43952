// The result view's own late categories: the restore-point quota (from
// analyze_system_space) and the orphaned user profiles (from scan_user_profiles).

const QUOTA_FLOOR_MB = 2048;
const MIB = 1024 * 1024;

function mb(v) {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

export function buildVssQuotaSupplement(sessionId, analysis) {
  if (!analysis || typeof analysis !== 'object' || analysis.is_admin !== true) return null;
  const n = Math.min(mb(analysis.vss_used_mb), mb(analysis.vss_limit_mb));
  if (!(n > QUOTA_FLOOR_MB)) return null;
  return {
    session_id: sessionId,
    category_id: 'vss_quota',
    name: '还原点存储配额',
    icon: 'vss',
    description: '将系统还原点的存储上限收敛至 2GB，超出配额的旧还原点由系统逐步回收。不删除最新还原点，系统保护保持开启。',
    items: [
      {
        path: 'C:\\System Volume Information',
        size_bytes: Math.round((n - QUOTA_FLOOR_MB) * MIB),
        risk_level: 'medium',
        rule_id: 'vss-resize-quota',
        kind: 'system-action',
        // JavaScript's own number text is the shortest exact decimal (3000 / 1024 → 2.9296875).
        description: `收敛还原点存储上限至 2GB（当前占用约 ${String(n / 1024)}GB）`,
        is_directory: false,
        last_modified: null,
      },
    ],
  };
}

function profileSize(p) {
  const n = p ? p.size_bytes : 0;
  return typeof n === 'number' && Number.isFinite(n) ? n : 0;
}

export function buildOrphanProfileSupplement(sessionId, profiles) {
  if (!Array.isArray(profiles)) return null;
  const candidates = profiles
    .filter((p) => p && typeof p === 'object' && p.state === 'OrphanDir' && profileSize(p) > 0)
    .map((p, index) => ({ p, index }))
    .sort((a, b) => profileSize(b.p) - profileSize(a.p) || a.index - b.index)
    .map((e) => e.p);
  if (candidates.length === 0) return null;
  return {
    session_id: sessionId,
    category_id: 'orphan_profiles',
    name: '孤儿用户档案',
    icon: 'profile',
    description:
      '目录仍存在但注册表已无对应用户项的历史档案。清理时会先把个人数据备份到 D:\\VelmoraBackup，校验一致后才删除原档案（AppData 缓存不备份）。',
    items: candidates.map((p) => ({
      path: p.path,
      size_bytes: profileSize(p),
      risk_level: 'medium',
      rule_id: 'orphan-profile',
      description: `孤儿档案（SID: ${typeof p.sid === 'string' && p.sid ? p.sid : '未知'}）`,
      is_directory: true,
      last_modified: null,
    })),
  };
}
