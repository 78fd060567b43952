#include "engine/scan/system_scanner.h"

#include <array>
#include <chrono>
#include <vector>

#include "engine/safety/safety_guard.h"
#include "engine/safety/system_locations.h"
#include "engine/safety/target_rules.h"
#include "engine/scan/usn_helpers.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/recycle_bin.h"
#include "utils/duration_text.h"
#include "utils/log.h"
#include "utils/saturating.h"
#include "utils/unicode_lower.h"

namespace velmora::engine {
namespace {
static constexpr std::string_view kLogTarget = "velmora::engine::system_scanner";

using SteadyClock = std::chrono::steady_clock;

constexpr auto kSlowTarget = std::chrono::milliseconds(200);

// Files in TEMP (recursively) last modified at least a day ago.
uint64_t old_temp_files_size(const std::string& folder, int64_t now_seconds) {
    auto entries = platform::list_directory(folder);
    if (!entries) return 0;
    uint64_t total = 0;
    for (const auto& e : *entries) {
        if (e.info.attributes.is_reparse_point) continue;
        if (e.info.attributes.is_directory) {
            if (SafetyGuard::is_protected_folder_name(e.name)) continue;
            total += old_temp_files_size(e.path, now_seconds);
            continue;
        }
        if (SafetyGuard::refuses_file_name(e.name)) continue;
        if (is_old_temp_file(e.info.modified.seconds, now_seconds)) total += e.info.size;
    }
    return total;
}

uint64_t thumbnail_cache_size(const std::string& folder) {
    auto entries = platform::list_directory(folder);
    if (!entries) return 0;
    uint64_t total = 0;
    for (const auto& e : *entries) {
        if (e.info.attributes.is_directory || e.info.attributes.is_reparse_point) continue;
        if (is_thumbnail_cache_file(utils::to_lower_unicode(e.name))) total += e.info.size;
    }
    return total;
}

// Archived event logs ("Archive-*.evtx" at the top of the folder): what the clean can free. The
// live logs beside them are held open by the event log service.
Result<uint64_t> archived_event_logs_size(const std::string& folder) {
    auto entries = platform::list_directory(folder);
    if (!entries) return std::move(entries).error();
    uint64_t total = 0;
    for (const auto& e : *entries) {
        if (e.info.attributes.is_directory || e.info.attributes.is_reparse_point) continue;
        if (utils::to_lower_ascii(e.name).rfind("archive-", 0) == 0) total += e.info.size;
    }
    return total;
}

uint64_t folder_size_or_warn(const std::string& path, Result<uint64_t> measured) {
    if (measured) return *measured;
    VLOG_WARN("Failed to scan directory", {"path", path}, {"error", measured.error().full_text()});
    return 0;
}

std::string describe_target(const SystemLocation& t, const std::string& path) {
    if (t.id == "hibernation-file")
        return "休眠文件（关闭休眠可释放此空间，需管理员执行 powercfg /h off）: " + path;
    if (t.id == "user-temp") return "User Temp（仅统计 1 天前的临时文件）: " + path;
    return std::string(t.name) + ": " + path;
}

ScanCategory make_category(std::string description) {
    ScanCategory c;
    c.id = "system_cleanup";
    c.name = "System Cleanup";
    c.risk_level = "safe";
    c.icon = "system";
    c.description = std::move(description);
    return c;
}

// The recycle bin of the system drive from the volume index: every file below the root-level
// "$Recycle.Bin" folders. None when the index holds no record at all.
std::optional<uint64_t> recycle_bin_from_index(const platform::VolumeIndex& index, const std::string& root) {
    const auto& records = index.records;
    if (records.empty()) return std::nullopt;
    std::vector<const IndexRecord*> bins;
    for (const auto& r : records) {
        if (r.is_dir && platform::record_number_of(r.parent_frn) == platform::kRootRecord &&
            utils::to_lower_ascii(r.name) == "$recycle.bin")
            bins.push_back(&r);
    }
    if (bins.empty()) return uint64_t{0};
    const DirectorySet dirs = collect_subtree_dirs(child_dirs_by_parent(records), bins);
    const std::vector<const IndexRecord*> files = files_in_dirs(records, dirs);
    uint64_t total = 0;
    if (index.file_sizes) {
        for (const auto* f : files) utils::add_saturating(total, f->size);
        return total;
    }
    // Without stored sizes: each file's length from its metadata, in parallel.
    const DirectoryMap map = directory_map(records);
    std::vector<uint64_t> sizes(files.size(), 0);
    (void)shared_stat_pool().for_each_index(files.size(), [&](size_t i) {
        auto path = platform::resolve_record_path(*files[i], map, root);
        if (!path) return;
        auto info = platform::metadata(*path);
        if (info) sizes[i] = info->size;
    });
    for (uint64_t s : sizes) utils::add_saturating(total, s);
    return total;
}

}  // namespace

namespace {

Result<uint64_t> folder_size(std::string_view folder, bool cleanable_only) {
    auto entries = platform::list_directory(folder);
    if (!entries) return std::move(entries).error();
    uint64_t total = 0;
    for (const auto& e : *entries) {
        if (e.info.attributes.is_reparse_point) continue;
        if (e.info.attributes.is_directory) {
            if (cleanable_only && SafetyGuard::is_protected_folder_name(e.name)) continue;
            if (auto sub = folder_size(e.path, cleanable_only)) total += *sub;
            continue;
        }
        if (cleanable_only && SafetyGuard::refuses_file_name(e.name)) continue;
        total += e.info.size;
    }
    return total;
}

}  // namespace

Result<uint64_t> dir_size(std::string_view folder) {
    return folder_size(folder, false);
}

Result<uint64_t> cleanable_dir_size(std::string_view folder) {
    return folder_size(folder, true);
}

uint64_t recycle_bin_size(std::optional<std::string_view> root) {
    auto size = platform::query_recycle_bin_size(root);
    if (!size) {
        VLOG_WARN("SHQueryRecycleBinW failed", {"error", size.error().full_text()});
        return 0;
    }
    return *size;
}

bool is_thumbnail_cache_file(std::string_view name) {
    const bool prefix = name.rfind("thumbcache", 0) == 0 || name.rfind("iconcache", 0) == 0;
    return prefix && name.size() >= 3 && name.substr(name.size() - 3) == ".db";
}

uint64_t SystemScanner::measure_recycle_bin(const std::string& root) const {
    // Measured per drive: the recycle bin of the system drive, not of every drive.
    if (!index_) return recycle_bin_size(root);
    const auto began = SteadyClock::now();
    std::optional<uint64_t> size = recycle_bin_from_index(*index_, root);
    if (!size) {
        VLOG_WARN("SystemScanner: 索引回收站统计不可用，回退 Shell API");
        size = recycle_bin_size(root);
    }
    VLOG_INFO("[PERF] SystemScanner 回收站索引统计：" + std::to_string(*size) + " 字节，耗时 " +
              utils::format_duration(SteadyClock::now() - began));
    return *size;
}

Result<ScanCategory> SystemScanner::scan(const ScanContext& context, const ProgressSender& progress) {
    const auto started = SteadyClock::now();
    const bool system = is_system_drive(context.config.target_drive);
    VLOG_INFO(std::string("SystemScanner: scan started (system_drive=") + (system ? "true" : "false") + ")");

    if (!system) {
        const std::string& drive = context.config.target_drive;
        const std::string root = drive + "\\";
        const std::string label = drive + " 回收站";
        const uint64_t size = recycle_bin_size(root);
        (void)progress.send(ScanProgressEvent{"system", context.session_id, 100.0, label, 1, size,
                                              "正在扫描 " + label + "...", true});
        ScanCategory category = make_category(label);
        category.total_bytes = size;
        category.items.push_back(ScanItem{drive + "\\$Recycle.Bin", size, "safe", "recycle-bin",
                                          "Recycle Bin: " + root, std::nullopt, true});
        return category;
    }

    const LocationBases bases = LocationBases::read();
    const int64_t now_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(platform::now().time_since_epoch()).count();
    ScanCategory category = make_category("Windows system temp files, caches, and recycle bin");
    uint64_t running = 0;
    bool channel_open = true;

    const auto targets = system_locations();
    for (size_t i = 0; i < targets.size(); ++i) {
        const SystemLocation& t = targets[i];
        const std::string& base = bases.of(t.base);
        const std::string path = base + std::string(t.suffix);
        if (!channel_open) {
            category.items.push_back(ScanItem{path, 0, std::string(t.risk), std::string(t.id),
                                              std::string(t.name) + ": " + path, std::nullopt,
                                              t.is_directory});
            continue;
        }

        const auto measure_start = SteadyClock::now();
        uint64_t size = 0;
        // A location whose base variable is missing is not measured: its path would not name the
        // intended folder (it would be relative to the current folder or the drive root).
        if (!base.empty()) {
            if (t.id == "recycle-bin") {
                size = measure_recycle_bin(bases.system_drive + "\\");
            } else if (t.id == "user-temp") {
                size = old_temp_files_size(path, now_seconds);
            } else if (t.id == "thumbnail-cache") {
                size = thumbnail_cache_size(path);
            } else if (!t.is_directory) {
                auto info = platform::metadata(path);
                size = info ? info->size : 0;
            } else if (t.id == "system-event-logs") {
                size = folder_size_or_warn(path, archived_event_logs_size(path));
            } else {
                // What a routine of its own removes is its whole tree; elsewhere the clean walks the
                // folder file by file past the guard, so only what the guard lets go counts.
                size = folder_size_or_warn(
                    path, is_special_rule_id(t.id) ? dir_size(path) : cleanable_dir_size(path));
            }
        }
        const auto took = SteadyClock::now() - measure_start;
        if (took > kSlowTarget) {
            VLOG_WARN("[PERF] SystemScanner 目标 '" + std::string(t.name) + "' 耗时 " +
                      utils::format_duration(took) + "（" + std::to_string(size) + " 字节）");
        }
        utils::add_saturating(running, size);
        category.items.push_back(ScanItem{path, size, std::string(t.risk), std::string(t.id),
                                          describe_target(t, path), std::nullopt, t.is_directory});

        const uint32_t position = static_cast<uint32_t>(i + 1);
        const bool sent = progress.send(ScanProgressEvent{
            "system", context.session_id,
            static_cast<double>(position) / static_cast<double>(targets.size()) * 100.0, std::string(t.name),
            position, running, "正在扫描 " + std::string(t.name) + "...", position == targets.size()});
        if (!sent) {
            VLOG_WARN("Progress channel closed, aborting system scan");
            channel_open = false;
        }
    }

    uint64_t total = 0;
    for (const auto& item : category.items) utils::add_saturating(total, item.size_bytes);
    category.total_bytes = total;
    VLOG_INFO("[PERF] SystemScanner 扫描完成：" + std::to_string(category.items.size()) + " 个目标，总耗时 " +
              utils::format_duration(SteadyClock::now() - started) + "，累计 " + std::to_string(total) +
              " 字节");
    return category;
}

}  // namespace velmora::engine
