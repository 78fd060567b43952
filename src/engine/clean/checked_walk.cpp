#include "engine/clean/checked_walk.h"

#include <mutex>

#include "engine/safety/safety_guard.h"
#include "platform/checked_delete.h"
#include "utils/log.h"
#include "utils/winpath.h"

namespace velmora::engine {
namespace {

static constexpr std::string_view kLogTarget = "velmora::engine::clean_executor";

std::mutex hook_mutex;
std::function<void(const std::string&)> listed_hook;

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

std::string join(std::string_view base, std::string_view name) {
    std::string out(base);
    if (out.empty() || !is_separator(out.back())) out += '\\';
    out += name;
    return out;
}

bool same_place(std::string_view a, std::string_view b) {
    return !a.empty() && !b.empty() &&
           utils::winpath::normalize_for_compare(a) == utils::winpath::normalize_for_compare(b);
}

DeleteOutcome error_outcome(const Error& error) {
    return resolution_failure(static_cast<uint32_t>(error.code()));
}

// `path` lies in the tree `root` (both plain paths), compared as the guard compares.
bool inside_tree(std::string_view path, std::string_view root) {
    const std::string p = utils::winpath::normalize_for_compare(path);
    const std::string r = utils::winpath::normalize_for_compare(root);
    if (p == r) return true;
    return p.size() > r.size() && p.starts_with(r) && (r.back() == '\\' || p[r.size()] == '\\');
}

// Clears read-only, hidden and system through the open entry, only when every name it has lies
// in `tree`: through another name the same file is someone else's (a hard link made into a
// folder the user controls). Otherwise the bits stay and the deletion is refused by Windows.
void clear_attributes_inside(platform::DeletableEntry& entry, std::string_view path, std::string_view tree) {
    constexpr uint32_t kBits = platform::kAttrReadonly | platform::kAttrHidden | platform::kAttrSystem;
    if (!(entry.attributes() & kBits) || (entry.attributes() & platform::kAttrDirectory)) return;
    if (entry.link_count() > 1) {
        auto names = entry.names();
        if (!names) return;
        for (const auto& name : *names)
            if (!inside_tree(name, tree)) return;
    }
    if (auto cleared = entry.clear_attributes(); !cleared)
        VLOG_WARN("清除文件属性失败", {"path", std::string(path)}, {"error", cleared.error().full_text()});
}

}  // namespace

DeleteOutcome delete_checked(std::string_view path, std::string_view expected_final,
                             std::string_view clear_within, const EntryCheck& check) {
    auto entry = platform::open_for_delete(path);
    if (!entry) return error_outcome(entry.error());
    // A link or junction is never deleted through: where Windows opens the link itself, its final
    // path is its own place, so the reparse bit decides there.
    const bool link = (*entry)->attributes() & platform::kAttrReparsePoint;
    if (link || !same_place((*entry)->final_path(), expected_final))
        return redirected_outcome((*entry)->final_path());
    if (check && !check(**entry)) {
        DeleteOutcome kept;
        kept.result = CleanResult::Skipped;
        kept.skip_reason = SkipReason::SystemProtected;
        return kept;
    }
    if (!clear_within.empty()) clear_attributes_inside(**entry, path, clear_within);
    // A file with another name stays on the disk: its bytes go with its last name.
    const uint64_t size = (*entry)->link_count() > 1 ? 0 : (*entry)->size();
    auto deleted = (*entry)->delete_now();
    if (!deleted) return error_outcome(deleted.error());
    DeleteOutcome out;
    out.freed_bytes = size;
    return out;
}

Result<WalkFolder, DeleteOutcome> WalkFolder::open_root(std::string_view path) {
    while (path.size() > 3 && is_separator(path.back())) path.remove_suffix(1);
    const size_t slash = path.find_last_of("\\/");
    if (path.size() <= 3 || slash == std::string_view::npos) {
        DeleteOutcome refused;
        refused.result = CleanResult::Skipped;
        refused.skip_reason = SkipReason::SystemProtected;
        return refused;  // a drive root is never walked
    }
    auto attributes = platform::entry_attributes(path);
    if (!attributes) return error_outcome(attributes.error());
    if (*attributes & platform::kAttrReparsePoint) {
        auto leads_to = platform::resolve_final_path(path);
        return redirected_outcome(leads_to ? *leads_to : std::string());
    }
    if (!(*attributes & platform::kAttrDirectory)) return map_win32_delete_error(267);  // ERROR_DIRECTORY
    // The root must sit in its own place: its folder's final path plus its own final name (the
    // name as given may be a short form of it; a link in its place carries the reparse bit).
    auto folder = platform::resolve_final_path(path.substr(0, slash == 2 ? 3 : slash));
    if (!folder) return error_outcome(folder.error());
    auto final_path = platform::resolve_final_path(path);
    if (!final_path) return error_outcome(final_path.error());
    const size_t final_slash = final_path->find_last_of("\\/");
    if (final_slash == std::string::npos ||
        !same_place(*final_path, join(*folder, std::string_view(*final_path).substr(final_slash + 1))))
        return redirected_outcome(*final_path);
    return WalkFolder(std::string(path), *final_path, *final_path);
}

Result<std::vector<platform::DirEntry>, DeleteOutcome> WalkFolder::list() const {
    auto where = platform::resolve_final_path(path_);
    if (!where) return error_outcome(where.error());
    if (!same_place(*where, expected_final_)) return redirected_outcome(*where);
    auto entries = platform::list_directory(path_);
    if (!entries) {
        // The listing's own error is the file facility's; tell only "gone" from the rest.
        auto gone = platform::fs_error_kind(entries.error()) == platform::FsErrorKind::NotFound;
        return map_win32_delete_error(gone ? platform::kWinPathNotFound : platform::kWinAccessDenied);
    }
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(hook_mutex);
        hook = listed_hook;
    }
    if (hook) hook(path_);
    return std::move(entries).value();
}

std::string WalkFolder::expected_path_of(std::string_view name) const {
    return join(expected_final_, name);
}

WalkFolder WalkFolder::child(std::string_view name) const {
    return WalkFolder(join(path_, name), join(expected_final_, name), root_final_);
}

DeleteOutcome WalkFolder::delete_entry(std::string_view name, bool clear_attributes) const {
    return delete_checked(join(path_, name), join(expected_final_, name),
                          clear_attributes ? std::string_view(root_final_) : std::string_view());
}

DeleteOutcome WalkFolder::remove_self() const {
    return delete_checked(path_, expected_final_);
}

void set_walk_listed_hook_for_tests(std::function<void(const std::string& folder)> hook) {
    std::lock_guard lock(hook_mutex);
    listed_hook = std::move(hook);
}

}  // namespace velmora::engine
