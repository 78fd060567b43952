#include "services/app_data.h"

#include <mutex>

#include "engine/safety/redirect_places.h"
#include "platform/checked_delete.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "utils/log.h"
#include "utils/unicode_lower.h"
#include "utils/winpath.h"

namespace velmora::services::app_data {
namespace {

static constexpr std::string_view kLogTarget = "velmora::services::app_data";

constexpr std::string_view kOwnSubfolders[] = {"logs", "rules", "updates"};

// True when the entry is a link or junction: reported as one, or found at another place than
// its name says (some file systems report a link as the entry it leads to).
bool leads_elsewhere(std::string_view path, const platform::FileInfo& info) {
    if (info.attributes.is_reparse_point) return true;
    const size_t sep = path.find_last_of("\\/");
    if (sep == std::string_view::npos) return false;
    auto final = platform::resolve_final_path(path);
    auto parent_final = platform::resolve_final_path(path.substr(0, sep));
    if (!final || !parent_final) return false;
    return !utils::equal_ascii_nocase(*final, utils::winpath::join(*parent_final, path.substr(sep + 1)));
}

// Removes the link itself through a handle on it. Where the system can only act on what the link
// leads to (the handle shows no link), nothing is done and the link is refused.
Status remove_link(std::string_view path) {
    auto entry = platform::open_for_delete(path);
    if (!entry) return std::move(entry).error();
    if (!((*entry)->attributes() & platform::kAttrReparsePoint))
        return Error("无法只移除链接本身，拒绝经链接操作: " + std::string(path));
    return (*entry)->delete_now();
}

}  // namespace

Error refused_own_file_error(std::string_view path, Error cause) {
    return std::move(cause)
        .with_context(std::string(kRefusedOwnFile) + std::string(path))
        .set_code(kRefusedOwnFileCode);
}

std::optional<std::string> refused_own_file_text(const Error& error) {
    if (error.code() != kRefusedOwnFileCode) return std::nullopt;
    for (const auto& text : error.chain())
        if (text.starts_with(kRefusedOwnFile)) return text;
    return std::nullopt;
}

namespace {
std::mutex g_hook_mutex;
std::function<void(const std::string&)> g_open_hook;
}  // namespace

void set_own_file_open_hook_for_tests(std::function<void(const std::string& path)> hook) {
    std::lock_guard lock(g_hook_mutex);
    g_open_hook = std::move(hook);
}

void run_own_file_open_hook(const std::string& path) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_open_hook;
    }
    if (hook) hook(path);
}

void log_warning(const std::string& text) {
    VLOG_WARN(text);
}

std::string free_name_beside(std::string_view path, std::string_view suffix) {
    const std::string base = std::string(path) + std::string(suffix);
    std::string candidate = base;
    for (int n = 2; platform::exists(candidate); ++n) candidate = base + "_" + std::to_string(n);
    return candidate;
}

Status ensure_own_folder(std::string_view folder, const WarnSink& warn) {
    if (auto standing = platform::symlink_metadata(folder);
        standing.ok() && leads_elsewhere(folder, *standing)) {
        if (Status removed = remove_link(folder); !removed.ok())
            return std::move(removed).error().with_context("无法移除应用数据目录处的链接: " +
                                                           std::string(folder));
        warn(std::string(kFolderWasLink) + std::string(folder));
    }
    return platform::create_directories(folder);
}

Status prepare_app_data(std::string_view app_dir, const WarnSink& warn) {
    // The variable itself may lead to another drive, but never into another profile, a system
    // place or a drive root: checked for the folder above before anything is made, and for the
    // folder itself once it is there.
    const auto led_astray = [](std::string_view path) {
        auto final = platform::resolve_final_path(path);
        return final &&
               utils::winpath::normalize_for_compare(*final) != utils::winpath::normalize_for_compare(path) &&
               engine::is_forbidden_redirect_target(*final);
    };
    const size_t sep = app_dir.find_last_of("\\/");
    if (sep != std::string_view::npos && !utils::winpath::is_drive_text(app_dir.substr(0, sep)) &&
        platform::exists(app_dir.substr(0, sep)) && led_astray(app_dir.substr(0, sep)))
        return Error(std::string(kRedirectedAppData) + std::string(app_dir));
    if (Status made = ensure_own_folder(app_dir, warn); !made.ok()) return made;
    if (led_astray(app_dir)) return Error(std::string(kRedirectedAppData) + std::string(app_dir));
    for (std::string_view sub : kOwnSubfolders) {
        if (Status made = ensure_own_folder(utils::winpath::join(app_dir, sub), warn); !made.ok())
            return made;
    }
    return ok_status();
}

Status delete_own_file(std::string_view path, std::string_view folder_final) {
    const size_t sep = path.find_last_of("\\/");
    const std::string expected = utils::winpath::join(folder_final, path.substr(sep + 1));
    auto names = platform::name_count(path);
    if (!names) return std::move(names).error();
    if (*names > 1) return Error("文件有多个名称（硬链接），不是本程序自己的文件，未删除");
    auto entry = platform::open_for_delete(path);
    if (!entry) return std::move(entry).error();
    if ((*entry)->attributes() & (platform::kAttrReparsePoint | platform::kAttrDirectory))
        return Error("不是普通文件，未删除");
    if (folder_final.empty() || !utils::equal_ascii_nocase((*entry)->final_path(), expected))
        return Error("文件的实际位置不在本程序的目录中，未删除: " + (*entry)->final_path());
    return (*entry)->delete_now();
}

Status clear_own_file(std::string_view path, const WarnSink& warn) {
    auto standing = platform::symlink_metadata(path);
    if (!standing.ok()) {
        if (platform::fs_error_kind(standing.error()) == platform::FsErrorKind::NotFound) return ok_status();
        return std::move(standing).error();
    }
    if (leads_elsewhere(path, *standing)) {
        if (Status removed = remove_link(path); !removed.ok())
            return refused_own_file_error(path, std::move(removed).error());
        warn(std::string(kFileWasLink) + std::string(path));
        return ok_status();
    }
    if (standing->attributes.is_directory || !platform::is_regular_file(path)) return ok_status();
    auto names = platform::name_count(path);
    if (!names.ok()) return std::move(names).error();
    if (*names <= 1) return ok_status();
    const std::string aside =
        free_name_beside(path, ".aside-" + std::to_string(platform::unix_time_of(platform::now()).seconds));
    if (Status moved = platform::rename_replace(path, aside); !moved.ok())
        return std::move(moved).error().with_context("无法将有多个名称的应用数据文件改名: " +
                                                     std::string(path));
    warn(std::string(kFileHadNames) + aside);
    return ok_status();
}

}  // namespace velmora::services::app_data
