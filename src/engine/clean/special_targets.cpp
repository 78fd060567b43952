#include "engine/clean/special_targets.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "engine/clean/checked_walk.h"
#include "engine/clean/clean_progress.h"
#include "engine/clean/deep_clean.h"
#include "engine/clean/orphan_profile.h"
#include "engine/clean/tool_runner.h"
#include "engine/clean/windows_tools.h"
#include "engine/safety/safety_guard.h"
#include "engine/safety/system_locations.h"
#include "engine/safety/user_places.h"
#include "engine/scan/registry_scanner.h"
#include "engine/scan/system_scanner.h"
#include "platform/elevation.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/recycle_bin.h"
#include "platform/registry_delete.h"
#include "utils/log.h"
#include "utils/saturating.h"
#include "utils/unicode_lower.h"
#include "utils/unicode_text.h"
#include "utils/winpath.h"

namespace velmora::engine {
namespace {

static constexpr std::string_view kLogTarget = "velmora::engine::clean_executor";

DeleteOutcome success(uint64_t bytes) {
    DeleteOutcome out;
    out.freed_bytes = bytes;
    return out;
}

DeleteOutcome skipped(SkipReason reason) {
    DeleteOutcome out;
    out.result = CleanResult::Skipped;
    out.skip_reason = reason;
    return out;
}

DeleteOutcome not_found(std::optional<SkipReason> reason) {
    DeleteOutcome out;
    out.result = CleanResult::NotFound;
    out.skip_reason = reason;
    return out;
}

DeleteOutcome failed() {
    DeleteOutcome out;
    out.result = CleanResult::Failed;
    return out;
}

// The target must be its id's own location, as the system scanner builds it from the same
// variables; anything else is refused before it is touched.
bool at_own_location(const CleanTarget& target) {
    const std::string given = utils::winpath::normalize_for_compare(target.path);
    for (const auto& place : location_paths_for(target.rule_id, LocationBases::read())) {
        if (utils::winpath::normalize_for_compare(place) == given) return true;
    }
    VLOG_WARN("清理目标与规则不符，拒绝删除", {"path", target.path}, {"rule_id", target.rule_id});
    return false;
}

// The components of a path split at "\\" and "/" (empty ones kept, so "a\\\\b" is refused).
std::vector<std::string> split_components(std::string_view path) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t end = path.find_first_of("\\/", start);
        out.emplace_back(
            path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    while (out.size() > 1 && out.back().empty()) out.pop_back();
    return out;
}

std::string hresult_text(int32_t hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}

// "X:\$Recycle.Bin" gives "X:\"; anything else none.
std::optional<std::string> recycle_bin_root(std::string_view path) {
    const std::string n = utils::winpath::normalize_for_compare(path);
    if (n.size() < 3 || n[1] != ':' || n.substr(2) != "\\$recycle.bin") return std::nullopt;
    const char letter = n[0];
    if (letter < 'a' || letter > 'z') return std::nullopt;
    return std::string(1, static_cast<char>(letter - 'a' + 'A')) + ":\\";
}

}  // namespace

DeleteOutcome clean_recycle_bin(const SpecialTargetContext& context) {
    // Only the bin of the target's own drive: the user chose that one.
    auto root = recycle_bin_root(context.target.path);
    if (!root) {
        VLOG_WARN("清理目标与规则不符，拒绝删除", {"path", context.target.path},
                  {"rule_id", context.target.rule_id});
        return skipped(SkipReason::SystemProtected);
    }
    const uint64_t size = recycle_bin_size(*root);
    const int32_t hr = platform::empty_recycle_bin(*root);
    if (hr == 0) {
        VLOG_INFO("回收站已清空", {"freed", size});
        return success(size);
    }
    if (hr == platform::kHresultUnexpected) return success(0);
    VLOG_WARN("清空回收站失败", {"error_code", hresult_text(hr)});
    return skipped(SkipReason::Unknown);
}

DeleteOutcome clean_registry_key(const SpecialTargetContext& context) {
    const std::string& path = context.target.path;
    const SafetyVerdict verdict = SafetyGuard::check_registry_key(path);
    if (verdict.kind == SafetyVerdict::Kind::Block) {
        VLOG_WARN("注册表安全校验阻止删除", {"path", path}, {"reason", verdict.reason});
        return skipped(SkipReason::SystemProtected);
    }
    std::string key = utils::winpath::to_backslashes(utils::trim_unicode(path));
    if (!key.starts_with("HKLM\\")) {
        VLOG_WARN("注册表路径缺少 HKLM\\ 前缀，跳过删除", {"path", path});
        return skipped(SkipReason::Unknown);
    }
    key.erase(0, 5);
    const size_t slash = key.rfind('\\');
    if (slash == std::string::npos || slash == 0 || slash + 1 == key.size()) {
        VLOG_WARN("注册表路径无法分离父键与键名，跳过删除", {"path", path});
        return skipped(SkipReason::Unknown);
    }
    const std::string parent = key.substr(0, slash);
    const std::string leaf = key.substr(slash + 1);
    // Only an entry that is still a leftover goes: one that names an install folder or an
    // uninstaller that is there belongs to an installed program, whoever asked for it.
    if (auto subkey = platform::open_registry_key(platform::RegistryRoot::LocalMachine, key)) {
        if (!judge_uninstall_entry(
                read_uninstall_entry(*subkey, leaf, "HKLM\\" + key, MachineVariables::read()))) {
            VLOG_WARN("注册表键仍属于已安装的程序，拒绝删除", {"path", path});
            return skipped(SkipReason::SystemProtected);
        }
    }
    auto code = platform::delete_registry_leaf(platform::RegistryRoot::LocalMachine, parent, leaf);
    if (!code) {
        VLOG_WARN("无法打开注册表父键", {"parent", parent}, {"path", path}, {"code", code.error().code});
        return skipped(SkipReason::PermissionDenied);
    }
    if (*code == 0) {
        VLOG_INFO("已删除无效注册表键", {"path", path});
        return success(0);
    }
    if (*code == 2 || *code == 3) return not_found(std::nullopt);
    VLOG_WARN("删除注册表键失败", {"path", path}, {"code", *code});
    return skipped(SkipReason::PermissionDenied);
}

DeleteOutcome clean_hibernation_file_with(const SpecialTargetContext& context, const std::string& powercfg) {
    const std::string& path = context.target.path;
    if (!at_own_location(context.target)) return skipped(SkipReason::SystemProtected);
    auto info = platform::symlink_metadata(path);
    const uint64_t size = info ? info->size : 0;
    auto r = run_command_with_timeout(powercfg, {"/h", "off"}, kPowercfgTimeoutSecs);
    if (r.kind == CommandRunResult::Kind::SpawnFailed) {
        VLOG_WARN("无法执行 powercfg", {"path", path}, {"error", r.spawn_error.message()});
        return skipped(SkipReason::Unknown);
    }
    if (r.kind == CommandRunResult::Kind::TimedOut) {
        VLOG_WARN("powercfg /h off 执行超时，已强制结束", {"path", path});
        return skipped(SkipReason::Unknown);
    }
    if (r.kind == CommandRunResult::Kind::OutputTooLarge) return skipped(SkipReason::Unknown);
    if (r.exit_code != 0) {
        VLOG_WARN("powercfg /h off 执行失败", {"path", path},
                  {"status", "Some(" + std::to_string(r.exit_code) + ")"});
        return skipped(SkipReason::PermissionDenied);
    }
    VLOG_INFO("休眠已关闭，hiberfil.sys 已释放", {"path", path}, {"freed", size});
    return success(size);
}

DeleteOutcome clean_hibernation_file(const SpecialTargetContext& context) {
    return clean_hibernation_file_with(context, DeepCleanTools::defaults().powercfg);
}

DeleteOutcome clean_event_log_archives(const SpecialTargetContext& context) {
    if (!at_own_location(context.target)) return skipped(SkipReason::SystemProtected);
    if (is_reparse_point(context.target.path)) return skipped(SkipReason::SystemProtected);
    auto entries = platform::list_directory(context.target.path);
    uint64_t freed = 0;
    size_t deleted = 0;
    if (entries) {
        for (const auto& e : *entries) {
            if (!e.name.starts_with("Archive-") || e.info.attributes.is_directory ||
                e.info.attributes.is_reparse_point)
                continue;
            const DeleteOutcome one = delete_file_entry(e.path);
            if (one.succeeded()) {
                ++deleted;
                utils::add_saturating(freed, one.freed_bytes);
            }
        }
    }
    if (deleted > 0) return success(freed);
    return not_found(SkipReason::AlreadyDeleted);
}

DeleteOutcome clean_thumbnail_cache(const SpecialTargetContext& context) {
    const std::string& path = context.target.path;
    if (!at_own_location(context.target)) return skipped(SkipReason::SystemProtected);
    if (!platform::exists(path)) return not_found(SkipReason::AlreadyDeleted);
    if (is_reparse_point(path)) return skipped(SkipReason::SystemProtected);
    auto entries = platform::list_directory(path);
    if (!entries) return skipped(SkipReason::FileInUse);
    uint64_t freed = 0;
    size_t deleted = 0, failures = 0;
    for (const auto& e : *entries) {
        if (e.info.attributes.is_directory || !is_thumbnail_cache_file(utils::to_lower_unicode(e.name)))
            continue;
        const DeleteOutcome one = delete_file_entry(e.path);
        if (one.succeeded()) {
            ++deleted;
            utils::add_saturating(freed, one.freed_bytes);
        } else {
            ++failures;
        }
    }
    if (deleted > 0) {
        VLOG_INFO("缩略图缓存清理完成", {"deleted", deleted}, {"freed", freed});
        return success(freed);
    }
    if (failures > 0) return skipped(SkipReason::FileInUse);
    return not_found(SkipReason::AlreadyDeleted);
}

DeleteOutcome clean_windows_old(const SpecialTargetContext& context) {
    if (!at_own_location(context.target)) return skipped(SkipReason::SystemProtected);
    return remove_dir_tree(context.target.path);
}

DeleteOutcome clean_memory_dump(const SpecialTargetContext& context) {
    const std::string& path = context.target.path;
    if (!at_own_location(context.target)) return skipped(SkipReason::SystemProtected);
    auto info = platform::symlink_metadata(path);
    if (info && info->attributes.is_directory && !info->attributes.is_reparse_point)
        return remove_dir_tree(path);
    return delete_file_entry(path, true);
}

std::string orphan_backup_root() {
    auto d = platform::metadata("D:\\");
    if (d && d->attributes.is_directory) return "D:\\VelmoraBackup";
    // The user's profile only where USERPROFILE really leads into it: another account's folder
    // named there would receive the orphan's files.
    auto profile = UserPlaces::read().variable("USERPROFILE");
    if (!profile) return "D:\\VelmoraBackup";
    return *profile + "\\VelmoraBackup";
}

DeleteOutcome clean_orphan_profile(const SpecialTargetContext& context) {
    const std::string& path = context.target.path;
    auto info = platform::metadata(path);
    if (!info || !info->attributes.is_directory) {
        VLOG_WARN("孤立档案目标不存在或不是目录，跳过", {"path", path});
        return not_found(SkipReason::AlreadyDeleted);
    }
    auto elevated = platform::is_elevated();
    if (!elevated) {
        VLOG_WARN("权限检查失败，跳过孤立档案清理", {"path", path}, {"error", elevated.error().message()});
        return skipped(SkipReason::Unknown);
    }
    if (!*elevated) {
        VLOG_WARN("非管理员权限，跳过孤立档案清理", {"path", path});
        return skipped(SkipReason::PermissionDenied);
    }
    if (context.app) emit_deep_clean_phase(context.app, path, "正在准备备份目录…");
    const std::string root = orphan_backup_root();
    auto made = prepare_backup_root(root);
    if (!made) {
        VLOG_WARN("无法创建备份根目录", {"dir", root}, {"error", made.error().message()});
        return skipped(SkipReason::Unknown);
    }
    if (context.app) emit_deep_clean_phase(context.app, path, "正在备份并清理孤立档案…");
    auto stats = backup_and_delete_orphan_profile(path, root, *made);
    if (!stats) {
        VLOG_WARN("孤立档案清理失败", {"path", path}, {"error", stats.error().message()});
        return failed();
    }
    VLOG_INFO("孤立档案清理完成", {"path", path}, {"freed", stats->deleted_bytes},
              {"backed_up_files", stats->backed_up_files});
    return success(stats->deleted_bytes);
}

DeleteOutcome clean_download_file(const SpecialTargetContext& context) {
    const std::string& path = context.target.path;
    auto info = platform::symlink_metadata(path);
    if (info && info->attributes.is_directory) {
        VLOG_WARN("下载清理目标为目录，拒绝删除", {"path", path});
        return skipped(SkipReason::SystemProtected);
    }
    auto refuse = [&] {
        VLOG_WARN("下载清理目标不在下载文件夹内，拒绝删除", {"path", path});
        return skipped(SkipReason::SystemProtected);
    };
    // The profile only where USERPROFILE counts as the user's own place.
    auto profile = context.guard.user_places().variable("USERPROFILE");
    if (!profile || path.find('\0') != std::string::npos) return refuse();
    while (profile->size() > 3 && (profile->back() == '\\' || profile->back() == '/')) profile->pop_back();
    // Whole components: the Downloads folder's, then at least one below it, none of them "."
    // or ".." and none below the Downloads folder a link.
    const std::vector<std::string> base = split_components(*profile + "\\Downloads");
    const std::vector<std::string> parts = split_components(path);
    if (base.empty() || parts.size() <= base.size()) return refuse();
    for (size_t i = 0; i < base.size(); ++i) {
        if (utils::winpath::normalize_for_compare(parts[i]) != utils::winpath::normalize_for_compare(base[i]))
            return refuse();
    }
    std::string walked = *profile + "\\Downloads";
    for (size_t i = base.size(); i < parts.size(); ++i) {
        if (parts[i].empty() || parts[i] == "." || parts[i] == "..") return refuse();
        walked += "\\" + parts[i];
        if (is_reparse_point(walked)) return refuse();
    }
    // Where the file really is must be no protected place; the deletion finds it there or not at all.
    const SafetyVerdict verdict = context.guard.check_download_file(path);
    if (!verdict.allowed()) {
        VLOG_WARN("安全校验阻止删除", {"path", path}, {"reason", verdict.reason});
        return skipped(SkipReason::SystemProtected);
    }
    return delete_checked(path, verdict.final_path);
}

}  // namespace velmora::engine
