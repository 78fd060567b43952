// The heuristic half of the application-cache scanner: cache folders found by name.
#include <algorithm>
#include <array>
#include <chrono>

#include "engine/safety/cache_folder_names.h"
#include "engine/safety/cache_search_places.h"
#include "engine/safety/safety_guard.h"
#include "engine/scan/app_scanner.h"
#include "engine/scan/usn_helpers.h"
#include "platform/file_system.h"
#include "platform/ntfs.h"
#include "platform/unicode.h"
#include "platform/volume_index.h"
#include "utils/duration_text.h"
#include "utils/log.h"
#include "utils/saturating.h"
#include "utils/unicode_lower.h"

namespace velmora::engine {
namespace {
static constexpr std::string_view kLogTarget = "velmora::engine::app_scanner";

using SteadyClock = std::chrono::steady_clock;

constexpr size_t kAppDataCap = 300;
constexpr size_t kProgramCap = 150;
constexpr size_t kDriveCap = 100;
constexpr uint32_t kAppDataMaxDepth = 5;
constexpr uint32_t kProgramMaxDepth = 4;
constexpr uint32_t kDriveMaxDepth = 3;
constexpr uint32_t kProgramMinAgeDays = 7;
constexpr std::array<std::string_view, 7> kDatabaseExtensions = {".db",     ".sqlite", ".sqlite3", ".db-wal",
                                                                 ".db-shm", ".edb",    ".mdb"};

template <size_t N>
bool in_list(std::string_view name, const std::array<std::string_view, N>& list) {
    const std::string lower = utils::to_lower_ascii(name);
    return std::find(list.begin(), list.end(), lower) != list.end();
}

// A folder a walk may enter: a directory itself, not a reparse point, with a name in UTF-8.
bool walkable(const platform::DirEntry& e) {
    return e.info.attributes.is_directory && !e.info.attributes.is_reparse_point && e.name_converted;
}

bool is_plain_directory(const std::string& path) {
    auto info = platform::symlink_metadata(path);
    return info && info->attributes.is_directory && !info->attributes.is_reparse_point;
}

bool is_directory(const std::string& path) {
    auto info = platform::metadata(path);
    return info && info->attributes.is_directory;
}

std::string name_of(const std::string& path) {
    auto parts = utils::winpath::components(path);
    return parts.empty() ? std::string() : std::string(parts.back());
}

uint64_t sum_of(const std::vector<ScanItem>& items) {
    uint64_t total = 0;
    for (const auto& item : items) utils::add_saturating(total, item.size_bytes);
    return total;
}

size_t depth_of(std::string_view path) {
    return static_cast<size_t>(std::count(path.begin(), path.end(), '\\')) + 1;
}

// Sorts candidates parents first (fewer pieces, then by bytes) and accepts those not inside an
// accepted one, up to `cap`.
std::vector<std::string> accept_outermost(std::vector<std::string> candidates, size_t cap) {
    std::stable_sort(candidates.begin(), candidates.end(), [](const std::string& a, const std::string& b) {
        const size_t da = depth_of(a), db = depth_of(b);
        return da != db ? da < db : a < b;
    });
    std::vector<std::string> accepted;
    std::vector<std::string> accepted_lower;
    for (const auto& c : candidates) {
        if (accepted.size() >= cap) break;
        const std::string lower = utils::to_lower_ascii(c);
        bool nested = false;
        for (const auto& a : accepted_lower) {
            if (lower == a || (lower.size() > a.size() && lower.starts_with(a) && lower[a.size()] == '\\')) {
                nested = true;
                break;
            }
        }
        if (nested) continue;
        accepted.push_back(c);
        accepted_lower.push_back(lower);
    }
    return accepted;
}

void database_walk(const std::string& folder, const std::optional<AgeCutoff>& cutoff, uint64_t& total,
                   bool& found) {
    auto entries = platform::list_directory(folder);
    if (!entries) return;
    for (const auto& e : *entries) {
        if (found) return;
        if (e.info.attributes.is_reparse_point) continue;
        if (e.info.attributes.is_directory) {
            if (SafetyGuard::is_protected_folder_name(e.name)) continue;
            database_walk(e.path, cutoff, total, found);
            continue;
        }
        if (is_database_file(e.name)) {
            found = true;
            return;
        }
        if (SafetyGuard::refuses_file_name(e.name)) continue;
        if (old_enough(e.info.modified.seconds, cutoff)) total += e.info.size;
    }
}

}  // namespace

bool is_database_file(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string ext = utils::to_lower_ascii(name.substr(dot));
    return std::find(kDatabaseExtensions.begin(), kDatabaseExtensions.end(), ext) !=
           kDatabaseExtensions.end();
}

std::optional<uint64_t> measure_unless_database(const std::string& folder,
                                                const std::optional<AgeCutoff>& cutoff) {
    uint64_t total = 0;
    bool found = false;
    database_walk(folder, cutoff, total, found);
    if (found) return std::nullopt;
    return total;
}

// ---- AppData ------------------------------------------------------------------------------

void AppScanner::scan_appdata_dir(const std::string& folder, uint32_t depth, std::vector<ScanItem>& items) {
    if (depth > kAppDataMaxDepth || items.size() >= kAppDataCap) return;
    auto entries = platform::list_directory(folder);
    if (!entries) return;
    for (const auto& e : *entries) {
        if (items.size() >= kAppDataCap) return;
        if (!walkable(e) || !cache_search_may_enter(CacheSearch::AppData, e.path, roots_)) continue;
        if (in_list(e.name, kAppDataCacheNames)) {
            if (!cache_search_takes(CacheSearch::AppData, e.path, roots_)) continue;
            const uint64_t size = measure_dir(e.path, {}, {}, 0);
            if (size > 0)
                items.push_back(ScanItem{e.path, size, "safe", "appdata-cache-scan",
                                         "应用缓存目录（启发式识别）: " + e.name, std::nullopt, true});
            continue;
        }
        scan_appdata_dir(e.path, depth + 1, items);
    }
}

std::vector<ScanItem> AppScanner::appdata_search() {
    std::vector<ScanItem> items;
    for (const auto& root : roots_.appdata) {
        if (items.size() >= kAppDataCap) break;
        if (is_directory(root)) scan_appdata_dir(root, 0, items);
    }
    return items;
}

// ---- Program Files and ProgramData --------------------------------------------------------

void AppScanner::scan_program_dir(const std::string& folder, uint32_t depth, std::vector<ScanItem>& items) {
    if (depth > kProgramMaxDepth || items.size() >= kProgramCap) return;
    auto entries = platform::list_directory(folder);
    if (!entries) return;
    for (const auto& e : *entries) {
        if (items.size() >= kProgramCap) return;
        if (!walkable(e) || !cache_search_may_enter(CacheSearch::Program, e.path, roots_)) continue;
        if (in_list(e.name, kProgramCacheNames)) {
            if (!cache_search_takes(CacheSearch::Program, e.path, roots_)) continue;
            // The database test runs in the walk that measures the folder (every entry is read).
            auto size = measure_unless_database(e.path, age_cutoff(kProgramMinAgeDays));
            if (!size) {
                VLOG_DEBUG("AppScanner: 目录 '" + e.path + "' 含数据库文件，兜底扫描跳过");
                continue;
            }
            if (*size > 0)
                items.push_back(ScanItem{e.path, *size, "low", "program-cache-scan",
                                         "应用缓存/日志目录（安装目录启发式识别）: " + e.name, std::nullopt,
                                         true});
            continue;
        }
        scan_program_dir(e.path, depth + 1, items);
    }
}

std::vector<std::string> collect_program_cache_dirs_from_records(const platform::VolumeIndex& index,
                                                                 std::string_view drive,
                                                                 const CacheSearchRoots& roots) {
    const auto started = SteadyClock::now();
    const DirectoryMap dirs = directory_map(index.records);
    const std::string root_text = std::string(drive) + "\\";
    std::vector<std::string> candidates;
    for (const auto& r : index.records) {
        if (!r.is_dir || !in_list(r.name, kProgramCacheNames)) continue;
        auto path = platform::resolve_record_path(r, dirs, root_text);
        if (!path || !cache_search_takes(CacheSearch::Program, *path, roots)) continue;
        // The index road also drops the system's own names deeper down.
        bool system_part = false;
        for (auto part : utils::winpath::components(*path))
            if (in_list(part, kProgramSystemNames)) system_part = true;
        if (system_part) continue;
        candidates.push_back(*path);
    }
    const size_t candidate_count = candidates.size();
    auto accepted = accept_outermost(std::move(candidates), kProgramCap);
    VLOG_INFO("[PERF] collect_program_cache_dirs_from_records：遍历 " + std::to_string(index.records.size()) +
              " 条记录，筛选 " + std::to_string(candidate_count) + " 个候选，接受 " +
              std::to_string(accepted.size()) + " 个结果，耗时 " +
              utils::format_duration(SteadyClock::now() - started) + "（C盘兜底快路径）");
    VLOG_INFO("AppScanner: Program Files 兜底扫描（索引快路径）：" + std::to_string(accepted.size()) +
              " 个候选缓存目录");
    return accepted;
}

std::vector<ScanItem> AppScanner::installation_search() {
    std::vector<ScanItem> items;
    if (index_ && index_->file_sizes) {
        for (const auto& folder : collect_program_cache_dirs_from_records(*index_, drive_, roots_)) {
            if (items.size() >= kProgramCap) break;
            if (!is_plain_directory(folder)) continue;
            auto size = measure_unless_database(folder, age_cutoff(kProgramMinAgeDays));
            if (!size) {
                VLOG_DEBUG("AppScanner: 目录 '" + folder + "' 含数据库文件，兜底扫描跳过");
                continue;
            }
            if (*size > 0)
                items.push_back(ScanItem{folder, *size, "low", "program-cache-scan",
                                         "应用缓存/日志目录（安装目录启发式识别）: " + name_of(folder),
                                         std::nullopt, true});
        }
        VLOG_INFO("AppScanner: Program Files/ProgramData 兜底扫描发现 " + std::to_string(items.size()) +
                  " 个缓存目录，合计 " + std::to_string(sum_of(items)) + " 字节（索引快路径）");
        return items;
    }
    for (const auto& root : roots_.program) {
        if (items.size() >= kProgramCap) break;
        if (!is_directory(root)) continue;
        auto entries = platform::list_directory(root);
        if (!entries) continue;
        for (const auto& e : *entries) {
            if (items.size() >= kProgramCap) break;
            if (!walkable(e) || !cache_search_may_enter(CacheSearch::Program, e.path, roots_)) continue;
            scan_program_dir(e.path, 0, items);
        }
    }
    VLOG_INFO("AppScanner: Program Files/ProgramData 兜底扫描发现 " + std::to_string(items.size()) +
              " 个缓存目录，合计 " + std::to_string(sum_of(items)) + " 字节");
    return items;
}

// ---- Other drives -------------------------------------------------------------------------

void AppScanner::scan_drive_dir(const std::string& folder, uint32_t depth, std::vector<ScanItem>& items) {
    if (depth > kDriveMaxDepth || items.size() >= kDriveCap) return;
    auto entries = platform::list_directory(folder);
    if (!entries) return;
    for (const auto& e : *entries) {
        if (items.size() >= kDriveCap) return;
        // Nothing below a "." or "$" folder: a repository's .git\logs is no cache.
        if (!walkable(e) || !cache_search_may_enter(CacheSearch::Drive, e.path, roots_)) continue;
        if (in_list(e.name, kDriveCacheNames)) {
            if (!cache_search_takes(CacheSearch::Drive, e.path, roots_)) continue;
            auto size = measure_unless_database(e.path, std::nullopt);
            if (!size) {
                VLOG_DEBUG("AppScanner: 目录 '" + e.path + "' 含数据库文件，兜底扫描跳过");
                continue;
            }
            if (*size > 0)
                items.push_back(ScanItem{e.path, *size, "low", "drive-cache-scan",
                                         drive_ + " 上的缓存/临时目录: " + e.name, std::nullopt, true});
            continue;
        }
        scan_drive_dir(e.path, depth + 1, items);
    }
}

std::vector<std::string> collect_cache_dirs_from_records(const platform::VolumeIndex& index,
                                                         std::string_view drive,
                                                         const CacheSearchRoots& roots) {
    const auto started = SteadyClock::now();
    const DirectoryMap dirs = directory_map(index.records);
    const std::string root_text = std::string(drive) + "\\";
    std::vector<std::string> candidates;
    for (const auto& r : index.records) {
        if (!r.is_dir || !in_list(r.name, kDriveCacheNames)) continue;
        auto path = platform::resolve_record_path(r, dirs, root_text);
        if (!path || !(path->size() > drive.size() && path->starts_with(drive))) continue;
        if (!cache_search_takes(CacheSearch::Drive, *path, roots)) continue;
        candidates.push_back(*path);
    }
    const size_t candidate_count = candidates.size();
    auto accepted = accept_outermost(std::move(candidates), kDriveCap);
    VLOG_INFO("[PERF] collect_cache_dirs_from_records：遍历 " + std::to_string(index.records.size()) +
              " 条记录，筛选 " + std::to_string(candidate_count) + " 个候选，接受 " +
              std::to_string(accepted.size()) + " 个结果，耗时 " +
              utils::format_duration(SteadyClock::now() - started) + "（非C盘快路径）");
    return accepted;
}

std::vector<ScanItem> AppScanner::drive_supplement(const ScanContext& context,
                                                   const ProgressSender& progress) {
    VLOG_DEBUG("AppScanner: supplementary cache scan on drive '" + drive_ + "'");
    const std::string root = drive_ + "\\";
    std::vector<ScanItem> items;
    if (index_) {
        for (const auto& folder : collect_cache_dirs_from_records(*index_, drive_, roots_)) {
            if (!is_plain_directory(folder)) continue;
            auto size = measure_unless_database(folder, std::nullopt);
            if (!size) {
                VLOG_DEBUG("AppScanner: 目录 '" + folder + "' 含数据库文件，兜底扫描跳过");
                continue;
            }
            if (*size > 0)
                items.push_back(ScanItem{folder, *size, "low", "drive-cache-scan",
                                         drive_ + " cache/temp directory: " + folder, std::nullopt, true});
        }
        (void)progress.send(ScanProgressEvent{"app", context.session_id, 80.0, "",
                                              static_cast<uint32_t>(items.size()), sum_of(items),
                                              "USN fast path: scanning cache dirs on " + drive_, false});
        VLOG_INFO("AppScanner: USN fast path found " + std::to_string(items.size()) +
                  " cache directories on '" + drive_ + "'");
        return items;
    }
    auto entries = platform::list_directory(root);
    if (!entries) {
        VLOG_WARN("AppScanner: cannot read drive root", {"path", root},
                  {"error", entries.error().full_text()});
        return items;
    }
    for (const auto& e : *entries) {
        if (items.size() >= kDriveCap) break;
        // A top-level junction would lead the walk onto another drive's folders.
        if (!e.info.attributes.is_directory || e.info.attributes.is_reparse_point) continue;
        if (e.name_converted && !cache_search_may_enter(CacheSearch::Drive, e.path, roots_)) continue;
        scan_drive_dir(e.path, 0, items);
        (void)progress.send(ScanProgressEvent{"app", context.session_id, 80.0, e.path,
                                              static_cast<uint32_t>(items.size()), sum_of(items),
                                              "正在扫描 " + drive_ + " 上的软件缓存...", false});
    }
    VLOG_DEBUG("AppScanner: supplementary scan found " + std::to_string(items.size()) +
               " cache directories on '" + drive_ + "'");
    return items;
}

}  // namespace velmora::engine
