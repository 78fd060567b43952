#include "engine/clean/duplicate_keep.h"

#include "engine/safety/target_rules.h"
#include "platform/checked_delete.h"
#include "platform/file_system.h"
#include "utils/log.h"
#include "utils/winpath.h"

namespace velmora::engine {
namespace {

static constexpr std::string_view kLogTarget = "velmora::engine::clean_executor";

bool holds(const CleanTarget& target, const std::vector<CleanTarget>& targets) {
    if (!target.kept_path || target.kept_path->empty()) return false;
    const std::string& kept = *target.kept_path;
    if (utils::winpath::normalize_for_compare(kept) == utils::winpath::normalize_for_compare(target.path))
        return false;
    for (const auto& other : targets)
        if (path_is_at_or_below(kept, other.path)) return false;
    auto own_info = platform::symlink_metadata(target.path);
    // A duplicate that is gone already loses nothing: its deletion finds nothing.
    if (!own_info) return platform::fs_error_kind(own_info.error()) == platform::FsErrorKind::NotFound;
    auto kept_info = platform::symlink_metadata(kept);
    if (!kept_info) return false;
    const auto& a = kept_info->attributes;
    if (a.is_directory || a.is_reparse_point || kept_info->size != own_info->size) return false;
    // Two names that lead to one place are one copy, not two.
    auto kept_final = platform::resolve_final_path(kept);
    auto own_final = platform::resolve_final_path(target.path);
    if (!kept_final || !own_final) return false;
    return utils::winpath::normalize_for_compare(*kept_final) !=
           utils::winpath::normalize_for_compare(*own_final);
}

}  // namespace

bool kept_copy_stays(const CleanTarget& target, const std::vector<CleanTarget>& targets) {
    if (holds(target, targets)) return true;
    VLOG_WARN("重复文件的保留副本不存在或也在清理之列，未删除: " + target.path);
    return false;
}

}  // namespace velmora::engine
