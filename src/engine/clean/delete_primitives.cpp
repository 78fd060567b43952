#include "engine/clean/delete_primitives.h"

#include "engine/clean/checked_walk.h"
#include "engine/safety/safety_guard.h"
#include "platform/checked_delete.h"
#include "utils/log.h"
#include "utils/saturating.h"

namespace velmora::engine {
namespace {

static constexpr std::string_view kLogTarget = "velmora::engine::clean_executor";

DeleteOutcome outcome(CleanResult result, std::optional<SkipReason> reason) {
    DeleteOutcome out;
    out.result = result;
    out.skip_reason = reason;
    return out;
}

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

std::string_view trim_trailing_separators(std::string_view path) {
    while (path.size() > 3 && is_separator(path.back())) path.remove_suffix(1);
    return path;
}

// Counters of one tree removal.
struct TreeCounters {
    uint64_t freed = 0;
    uint64_t deleted = 0;
    LeftBehind left;
};

void log_refusal(const std::string& path, const DeleteOutcome& refused) {
    VLOG_WARN("删除前复核发现路径指向其他位置，拒绝删除", {"path", path},
              {"final_path", refused.redirected_to.value_or("")});
}

void remove_tree_below(const WalkFolder& folder, TreeCounters& counters) {
    auto entries = folder.list();
    if (!entries) {
        if (entries.error().redirected()) log_refusal(folder.path(), entries.error());
        if (entries.error().result != CleanResult::NotFound)
            counters.left.refused(entries.error().skip_reason.value_or(SkipReason::Unknown));
        return;
    }
    for (const auto& entry : *entries) {
        const auto& attributes = entry.info.attributes;
        if (attributes.is_reparse_point) {
            counters.left.refused(SkipReason::SystemProtected);  // never entered
        } else if (attributes.is_directory) {
            WalkFolder child = folder.child(entry.name);
            remove_tree_below(child, counters);
            (void)child.remove_self();
        } else {
            DeleteOutcome done = folder.delete_entry(entry.name, true);
            if (done.succeeded()) {
                utils::add_saturating(counters.freed, done.freed_bytes);
                counters.deleted += 1;
            } else if (done.result != CleanResult::NotFound) {
                if (done.redirected()) log_refusal(entry.path, done);
                counters.left.not_deleted(done.skip_reason.value_or(SkipReason::Unknown), entry.path);
            }
        }
    }
}

}  // namespace

DeleteOutcome redirected_outcome(std::string final_path) {
    DeleteOutcome out = outcome(CleanResult::Skipped, SkipReason::SystemProtected);
    out.redirected_to = std::move(final_path);
    return out;
}

DeleteOutcome resolution_failure(uint32_t code) {
    if (code == platform::kWinCantResolveFilename) return redirected_outcome(std::string());
    return map_win32_delete_error(code);
}

DeleteOutcome map_win32_delete_error(uint32_t code) {
    const uint32_t low = code & 0xFFFF;
    DeleteOutcome out;
    switch (low) {
        case 2:
        case 3: return outcome(CleanResult::NotFound, SkipReason::AlreadyDeleted);
        case 5: return outcome(CleanResult::Skipped, SkipReason::PermissionDenied);
        case 32:
        case 33:
            out = outcome(CleanResult::Skipped, SkipReason::FileInUse);
            out.in_use = true;
            return out;
        case 145: return outcome(CleanResult::Skipped, SkipReason::FileInUse);
        case 206: return outcome(CleanResult::Skipped, SkipReason::PathTooLong);
        default:
            VLOG_WARN("文件删除遇到未知错误", {"error_code", low});
            return outcome(CleanResult::Failed, SkipReason::Unknown);
    }
}

DeleteOutcome delete_file_entry(std::string_view path, bool clear_attributes) {
    path = trim_trailing_separators(path);
    const size_t slash = path.find_last_of("\\/");
    if (slash == std::string_view::npos || path.size() <= 3)
        return map_win32_delete_error(platform::kWinAccessDenied);
    const std::string_view name = path.substr(slash + 1);
    auto folder = platform::resolve_final_path(path.substr(0, slash == 2 ? 3 : slash));
    if (!folder) return resolution_failure(static_cast<uint32_t>(folder.error().code()));
    std::string expected = *folder;
    if (expected.empty() || !is_separator(expected.back())) expected += '\\';
    expected += name;
    return delete_checked(path, expected, clear_attributes ? std::string_view(expected) : std::string_view());
}

DeleteOutcome remove_dir_tree(std::string_view path) {
    auto root = WalkFolder::open_root(path);
    if (!root) return root.error();
    TreeCounters counters;
    remove_tree_below(*root, counters);
    const bool removed = root->remove_self().succeeded();
    DeleteOutcome out;
    if (removed || counters.deleted > 0) {
        out = outcome(CleanResult::Success, std::nullopt);
        out.freed_bytes = counters.freed;
    } else if (counters.left.any()) {
        out = outcome(CleanResult::Skipped, counters.left.folder_reason());
    } else {
        out = outcome(CleanResult::NotFound, SkipReason::AlreadyDeleted);
    }
    out.failed_files = std::move(counters.left.failed);
    return out;
}

bool is_reparse_point(std::string_view path) {
    auto attributes = file_attributes(path);
    return attributes && (*attributes & platform::kAttrReparsePoint);
}

}  // namespace velmora::engine
