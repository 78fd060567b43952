#include "engine/scan/dir_space_scanner.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "engine/scan/system_scanner.h"
#include "engine/scan/usn_helpers.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "utils/duration_text.h"
#include "utils/log.h"
#include "utils/saturating.h"
#include "utils/unicode_lower.h"
#include "utils/worker_pool.h"

namespace velmora::engine {
namespace {
static constexpr std::string_view kLogTarget = "velmora::engine::dir_space_scanner";

using SteadyClock = std::chrono::steady_clock;

constexpr std::array<std::string_view, 6> kLeftOut = {
    "windows",     "program files", "program files (x86)",
    "programdata", "$recycle.bin",  "system volume information"};
constexpr std::array<std::string_view, 4> kMigrationFolders = {"Downloads", "Desktop", "Videos", "Pictures"};

ScanCategory empty_dir_space() {
    return ScanCategory{
        "dir_space", "空间占用分析", {}, 0, "safe", "chart", "用户目录空间占用排行（仅C盘模式启用）"};
}

ScanCategory empty_migration() {
    return ScanCategory{"migrate_suggestion",
                        "迁移建议",
                        {},
                        0,
                        "safe",
                        "move",
                        "将大目录迁移到其他盘可释放空间（仅建议，不参与自动清理）"};
}

std::optional<std::string> profile_path() {
    auto profile = platform::env_var("USERPROFILE");
    if (!profile || profile->empty()) return std::nullopt;
    return *profile;
}

bool same_drive(std::string_view path, std::string_view drive) {
    return path.size() >= 2 && drive.size() == 2 &&
           utils::to_lower_ascii(path.substr(0, 2)) == utils::to_lower_ascii(drive);
}

std::vector<std::pair<std::string, uint64_t>> measure_by_walking(const std::vector<std::string>& folders,
                                                                 const ScanContext& context,
                                                                 const ProgressSender& progress) {
    std::vector<std::pair<std::string, uint64_t>> sizes(folders.size());
    std::mutex send_lock;
    WorkerPool::shared().for_each_index(folders.size(), [&](size_t i) {
        auto size = dir_size(folders[i]);
        sizes[i] = {folders[i], size ? *size : 0};
        const size_t position = i + 1;
        if (position % 20 == 0) {
            std::lock_guard lock(send_lock);
            (void)progress.send(ScanProgressEvent{"dir_space", context.session_id, 0.0, folders[i],
                                                  static_cast<uint32_t>(position), 0,
                                                  "正在分析目录空间占用（Top 排行）...", false});
        }
    });
    return sizes;
}

}  // namespace

std::vector<std::string> profile_top_folders(const std::string& profile) {
    std::vector<std::string> out;
    auto entries = platform::list_directory(profile);
    if (!entries) return out;
    for (const auto& e : *entries) {
        if (!e.info.attributes.is_directory || e.info.attributes.is_reparse_point) continue;
        const std::string lower = utils::to_lower_ascii(e.name);
        if (std::find(kLeftOut.begin(), kLeftOut.end(), lower) != kLeftOut.end()) continue;
        out.push_back(e.path);
    }
    return out;
}

std::vector<std::pair<std::string, uint64_t>> measure_folders_with_index(
    const platform::VolumeIndex& index, const std::string& profile, const std::vector<std::string>& folders) {
    const auto started = SteadyClock::now();
    const std::string root = profile.substr(0, 2) + "\\";
    const DirectoryMap directories = directory_map(index.records);
    const ChildDirMap children = child_dirs_by_parent(index.records);

    std::unordered_map<std::string, size_t> by_path;  // lower-case path -> first folder with it
    std::unordered_set<std::string> names;
    for (size_t i = 0; i < folders.size(); ++i) {
        by_path.emplace(utils::to_lower_unicode(folders[i]), i);
        std::string trimmed = folders[i];
        while (!trimmed.empty() && (trimmed.back() == '\\' || trimmed.back() == '/')) trimmed.pop_back();
        const size_t cut = trimmed.find_last_of("\\/");
        names.insert(cut == std::string::npos ? trimmed : trimmed.substr(cut + 1));
    }

    std::vector<std::pair<const platform::IndexRecord*, size_t>> pairs;
    for (const auto& r : index.records) {
        if (!r.is_dir || !names.count(r.name)) continue;
        auto path = resolve_record_path(r, directories, root);
        if (!path) continue;
        auto it = by_path.find(utils::to_lower_unicode(*path));
        if (it != by_path.end()) pairs.emplace_back(&r, it->second);
    }

    std::vector<uint64_t> totals(folders.size(), 0);
    std::vector<std::pair<const platform::IndexRecord*, size_t>> files;
    for (const auto& [record, folder] : pairs) {
        const DirectorySet subtree = collect_subtree_dirs(children, {record});
        for (const platform::IndexRecord* f : files_in_dirs(index.records, subtree))
            files.emplace_back(f, folder);
    }
    const char* mode = index.file_sizes ? "纯内存聚合" : "并行 stat";
    if (index.file_sizes) {
        for (const auto& [file, folder] : files) utils::add_saturating(totals[folder], file->size);
    } else {
        std::vector<std::atomic<uint64_t>> sums(folders.size());
        shared_stat_pool().for_each_index(files.size(), [&](size_t i) {
            auto path = resolve_record_path(*files[i].first, directories, root);
            if (!path) return;
            auto info = platform::metadata(*path);
            if (info) sums[files[i].second].fetch_add(info->size);
        });
        for (size_t i = 0; i < folders.size(); ++i) totals[i] = sums[i].load();
    }
    VLOG_INFO("[PERF] DirSpaceScanner 索引聚合：" + std::to_string(pairs.size()) + " 个一级目录，" +
              std::to_string(files.size()) + " 个文件（" + mode + "），耗时 " +
              utils::format_seconds(SteadyClock::now() - started) + "s");

    std::vector<std::pair<std::string, uint64_t>> out;
    out.reserve(folders.size());
    for (size_t i = 0; i < folders.size(); ++i) out.emplace_back(folders[i], totals[i]);
    return out;
}

Result<ScanCategory> DirSpaceScanner::scan(const ScanContext& context, const ProgressSender& progress) {
    auto finish = [&](ScanCategory category) {
        (void)progress.send(
            ScanProgressEvent{"dir_space", context.session_id, 100.0, "", 0, 0, "目录空间分析完成", true});
        return category;
    };
    if (!is_system_drive(context.config.target_drive)) return finish(empty_dir_space());
    auto profile = profile_path();
    if (!profile) {
        VLOG_WARN("DirSpaceScanner: USERPROFILE 未设置，跳过扫描");
        return finish(empty_dir_space());
    }
    const auto started = SteadyClock::now();
    VLOG_INFO("DirSpaceScanner: 开始分析用户目录空间占用", {"path", *profile});
    const std::vector<std::string> folders = profile_top_folders(*profile);

    // The index holds the scanned drive only: a profile elsewhere is walked.
    std::vector<std::pair<std::string, uint64_t>> sizes;
    if (index_ && !index_->records.empty() && same_drive(*profile, context.config.target_drive)) {
        sizes = measure_folders_with_index(*index_, *profile, folders);
    } else {
        VLOG_WARN("DirSpaceScanner: USN 索引不可用，回退目录树并行遍历（较慢）");
        sizes = measure_by_walking(folders, context, progress);
    }
    std::stable_sort(sizes.begin(), sizes.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (sizes.size() > kTopFolders) sizes.resize(kTopFolders);

    ScanCategory category{"dir_space",
                          "空间占用分析",
                          {},
                          0,
                          "safe",
                          "chart",
                          "用户目录空间占用排行（仅信息展示，不参与清理）"};
    for (auto& [path, size] : sizes) {
        utils::add_saturating(category.total_bytes, size);
        category.items.push_back(ScanItem{std::move(path), size, "safe", "dir-space-info",
                                          "目录空间占用（仅信息展示，不参与清理）", std::nullopt, true});
    }
    VLOG_INFO("DirSpaceScanner: 分析完成，共 " + std::to_string(category.items.size()) + " 个目录，耗时 " +
              utils::format_seconds(SteadyClock::now() - started) + "s");
    return finish(std::move(category));
}

Result<ScanCategory> MigrationScanner::scan(const ScanContext& context, const ProgressSender& progress) {
    auto finish = [&](ScanCategory category) {
        // Sent on every return, so that the scan counts this scanner finished.
        (void)progress.send(ScanProgressEvent{"migrate", context.session_id, 100.0, "",
                                              static_cast<uint32_t>(category.items.size()), 0,
                                              "迁移建议分析完成", true});
        return category;
    };
    if (!is_system_drive(context.config.target_drive) || !context.config.include_migration)
        return finish(empty_migration());
    auto profile = profile_path();
    if (!profile) {
        VLOG_WARN("MigrationScanner: USERPROFILE 未设置，跳过扫描");
        return finish(empty_migration());
    }
    const auto started = SteadyClock::now();
    ScanCategory category = empty_migration();
    for (std::string_view name : kMigrationFolders) {
        const std::string path = *profile + "\\" + std::string(name);
        auto info = platform::metadata(path);
        if (!info || !info->attributes.is_directory) continue;
        auto size = dir_size(path);
        if (!size || *size == 0) continue;
        utils::add_saturating(category.total_bytes, *size);
        category.items.push_back(
            ScanItem{path, *size, "safe", "migrate-suggestion",
                     "「" + std::string(name) + "」目录占用较大，可迁移到其他盘释放 C 盘空间（需手动操作）",
                     std::nullopt, true});
        (void)progress.send(ScanProgressEvent{"migrate", context.session_id, 50.0, path,
                                              static_cast<uint32_t>(category.items.size()), 0,
                                              "正在分析迁移建议目录...", false});
    }
    VLOG_INFO("MigrationScanner: 分析完成，共 " + std::to_string(category.items.size()) +
              " 个迁移建议目录，合计 " + std::to_string(category.total_bytes) + " 字节，耗时 " +
              utils::format_seconds(SteadyClock::now() - started) + "s");
    return finish(std::move(category));
}

}  // namespace velmora::engine
