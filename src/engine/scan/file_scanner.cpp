#include "engine/scan/file_scanner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "engine/safety/target_rules.h"
#include "engine/scan/tree_walk.h"
#include "engine/scan/usn_helpers.h"
#include "platform/file_system.h"
#include "platform/ntfs.h"
#include "utils/duration_text.h"
#include "utils/log.h"
#include "utils/saturating.h"
#include "utils/unicode_lower.h"
#include "utils/worker_pool.h"

namespace velmora::engine {
namespace {
static constexpr std::string_view kLogTarget = "velmora::engine::file_scanner";

using SteadyClock = std::chrono::steady_clock;

constexpr uint64_t kProgressEveryRecords = 10'000;
constexpr uint64_t kProgressEveryEntries = 5'000;
constexpr size_t kRecordsPerChunk = 4'096;

std::string seconds(SteadyClock::duration d) {
    return utils::format_seconds(d);
}

std::string fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

// The lower-cased start of a path, long enough for every skip prefix to be compared with it.
std::string lower_head(std::string_view path) {
    constexpr size_t kHead = 192;  // bytes; the prefixes are a drive and one or three short names
    return utils::to_lower_unicode(path.substr(0, kHead));
}

bool starts_with_any(std::string_view text, const std::vector<std::string>& prefixes) {
    for (const auto& p : prefixes)
        if (text.starts_with(p)) return true;
    return false;
}

std::vector<std::string> lowered(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const auto& t : texts) out.push_back(utils::to_lower_unicode(t));
    return out;
}

ScanProgressEvent progress_record(const std::string& session_id, double percent, std::string path,
                                  uint64_t scanned, uint64_t found, std::string phase,
                                  bool complete = false) {
    return ScanProgressEvent{
        "file", session_id,       percent, std::move(path), static_cast<uint32_t>(scanned),
        found,  std::move(phase), complete};
}

std::string parent_text(const std::string& path, const std::string& fallback) {
    const size_t cut = path.find_last_of('\\');
    if (cut == std::string::npos || cut == 0) return fallback;
    std::string parent = path.substr(0, cut);
    if (parent.size() == 2 && parent[1] == ':') parent += '\\';
    return parent.empty() ? fallback : parent;
}

ScanItem large_file_item(std::string path, uint64_t size) {
    std::string description = large_file_description(size, path);
    return ScanItem{std::move(path),        size,         "medium", "large-file",
                    std::move(description), std::nullopt, false};
}

ScanItem empty_directory_item(std::string path) {
    std::string description = "Empty directory: " + path;
    return ScanItem{std::move(path), 0, "low", "empty-directory", std::move(description), std::nullopt, true};
}

}  // namespace

std::vector<std::string> file_scan_skip_prefixes(std::string_view drive) {
    const std::string d(drive);
    std::vector<std::string> out{d + "\\$Recycle.Bin", d + "\\System Volume Information"};
    if (is_system_drive(drive)) {
        for (const char* name : {"Windows", "Program Files", "Program Files (x86)", "ProgramData"})
            out.push_back("C:\\" + std::string(name));
    }
    return out;
}

std::vector<std::string> file_scan_allowed_prefixes(std::string_view drive) {
    std::vector<std::string> out;
    if (!is_system_drive(drive)) return out;
    for (const char* sub : {"Microsoft\\Windows\\WER", "NVIDIA Corporation\\Downloader",
                            "NVIDIA Corporation\\NetService", "Intel\\ShaderCache"})
        out.push_back(std::string(drive) + "\\ProgramData\\" + sub);
    return out;
}

std::string large_file_description(uint64_t size, std::string_view path) {
    // Whole MiB, a half rounded away from zero (157.5 MiB -> 158).
    const auto mib = static_cast<uint64_t>(std::llround(static_cast<double>(size) / 1'048'576.0));
    return "Large file (" + std::to_string(mib) + " MB): " + std::string(path);
}

FileScanner::FileScanner(std::string drive)
    : drive_(std::move(drive)),
      excluded_extensions_{"vhd", "vhdx", "iso", "exe",    "dll", "sys",
                           "drv", "ocx",  "db",  "sqlite", "mdb", "reg"},
      skip_prefixes_(file_scan_skip_prefixes(drive_)),
      allowed_prefixes_(file_scan_allowed_prefixes(drive_)) {}

std::string FileScanner::walk_root() const {
    return is_system_drive(drive_) ? drive_ + "\\Users" : drive_ + "\\";
}

bool FileScanner::has_excluded_extension(std::string_view name) const {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string ext = utils::to_lower_unicode(name.substr(dot + 1));
    return std::find(excluded_extensions_.begin(), excluded_extensions_.end(), ext) !=
           excluded_extensions_.end();
}

Result<ScanCategory> FileScanner::scan(const ScanContext& context, const ProgressSender& progress) {
    const auto started = SteadyClock::now();
    const std::string& sid = context.session_id;
    const std::string volume = drive_ + "\\";
    VLOG_INFO("FileScanner: scan started (threshold=" + std::to_string(kSizeThreshold >> 20) + "MB)");
    (void)progress.send(progress_record(sid, 0.0, volume, 0, 0, "正在初始化文件扫描..."));

    std::optional<std::vector<ScanItem>> large;
    auto ntfs = platform::is_ntfs_volume(volume);
    if (!ntfs) {
        VLOG_WARN("FileScanner: failed to detect filesystem type. Degrading to fallback.", {"volume", volume},
                  {"error", ntfs.error().display()});
    } else if (!ntfs.value()) {
        VLOG_INFO("FileScanner: volume '" + volume + "' is not NTFS, using fallback recursive traversal");
    } else {
        VLOG_INFO("FileScanner: volume '" + volume + "' detected as NTFS, using USN Journal fast path");
        const auto index_started = SteadyClock::now();
        VLOG_INFO("FileScanner: starting NTFS USN Journal scan on volume '" + volume + "'");
        large = scan_index(context, progress, index_started);
    }
    if (!large) large = scan_large_files_fallback(sid, progress);

    const auto empty_started = SteadyClock::now();
    VLOG_INFO("FileScanner: detecting empty directories", {"path", walk_root()});
    std::vector<ScanItem> empty;
    if (volume_index_) {
        empty = empty_directories_from_index(*volume_index_, progress, sid);
        VLOG_INFO("FileScanner: USN fast path found " + std::to_string(empty.size()) +
                  " empty directories, elapsed " + seconds(SteadyClock::now() - empty_started) + "s");
    } else {
        empty = empty_directories_by_walking(progress, sid);
        VLOG_INFO("FileScanner: found " + std::to_string(empty.size()) + " empty directories, elapsed " +
                  seconds(SteadyClock::now() - empty_started) + "s");
    }

    ScanCategory category;
    category.id = "large_files";
    category.name = "Large Files & Empty Directories";
    category.risk_level = "medium";
    category.icon = "file";
    category.description = "Files larger than 500MB and empty directories";
    category.items = std::move(*large);
    category.items.insert(category.items.end(), std::make_move_iterator(empty.begin()),
                          std::make_move_iterator(empty.end()));
    std::stable_sort(category.items.begin(), category.items.end(),
                     [](const ScanItem& a, const ScanItem& b) { return a.size_bytes > b.size_bytes; });
    for (const auto& item : category.items) utils::add_saturating(category.total_bytes, item.size_bytes);

    (void)progress.send(
        progress_record(sid, 100.0, "", category.items.size(), category.total_bytes, "文件扫描完成", true));
    VLOG_INFO("FileScanner: scan completed in " + seconds(SteadyClock::now() - started) + "s — " +
              std::to_string(category.items.size()) + " items, " + std::to_string(category.total_bytes) +
              " bytes total");
    return category;
}

std::optional<std::vector<ScanItem>> FileScanner::scan_index(const ScanContext& context,
                                                             const ProgressSender& progress,
                                                             SteadyClock::time_point index_started) const {
    const std::string& sid = context.session_id;
    VolumeIndexRef index = volume_index_;
    if (!index) {
        VLOG_WARN(
            "[PERF] FileScanner: 未注入共享全卷索引，触发独立构建（预期之外，应检查 orchestrator "
            "预枚举是否失败）");
        const auto build_started = SteadyClock::now();
        auto built = platform::build_volume_index(drive_, context.cancel.get());
        if (!built) {
            VLOG_ERROR("FileScanner: volume index build failed. Falling back to recursive traversal.",
                       {"error", built.error().display()});
            return std::nullopt;
        }
        index = built.value();
        VLOG_INFO("FileScanner: volume index built, " + std::to_string(index->records.size()) +
                  " records (sizes=" + (index->file_sizes ? "true" : "false") + ") in " +
                  seconds(SteadyClock::now() - build_started) + "s");
    }
    const bool sizes = index->file_sizes;
    if (sizes) VLOG_INFO("[PERF] FileScanner: MFT 直读模式——文件大小已在索引中，本阶段零 stat");

    const DirectoryMap directories = directory_map(index->records);
    const std::vector<std::string> skip = lowered(skip_prefixes_);
    const std::vector<std::string> allowed = lowered(allowed_prefixes_);
    const std::string root = drive_ + "\\";

    std::atomic<uint64_t> processed{0}, found_bytes{0}, stat_calls{0}, stat_ms{0};
    std::mutex send_lock;
    const auto& records = index->records;
    const size_t chunks = (records.size() + kRecordsPerChunk - 1) / kRecordsPerChunk;
    std::vector<std::vector<ScanItem>> found(chunks);

    shared_stat_pool().for_each_index(chunks, [&](size_t chunk) {
        const size_t end = std::min(records.size(), (chunk + 1) * kRecordsPerChunk);
        for (size_t i = chunk * kRecordsPerChunk; i < end; ++i) {
            const platform::IndexRecord& record = records[i];
            const uint64_t count = processed.fetch_add(1) + 1;
            if (has_excluded_extension(record.name)) continue;
            auto path = resolve_record_path(record, directories, root);
            if (!path) continue;
            if (count % kProgressEveryRecords == 0) {
                std::lock_guard lock(send_lock);
                (void)progress.send(progress_record(sid, 50.0, parent_text(*path, root), count,
                                                    found_bytes.load(), "正在扫描大文件..."));
            }
            const std::string lower = lower_head(*path);
            if (!starts_with_any(lower, allowed) && starts_with_any(lower, skip)) continue;
            uint64_t size = record.size;
            if (!sizes) {
                const auto call_started = SteadyClock::now();
                auto info = platform::metadata(*path);
                stat_calls.fetch_add(1);
                stat_ms.fetch_add(static_cast<uint64_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - call_started)
                        .count()));
                if (!info) continue;
                size = info->size;
            }
            if (size > kSizeThreshold) {
                found_bytes.fetch_add(size);
                found[chunk].push_back(large_file_item(std::move(*path), size));
            }
        }
    });

    std::vector<ScanItem> items;
    for (auto& list : found)
        items.insert(items.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));

    const auto elapsed = SteadyClock::now() - index_started;
    const double elapsed_ms = std::chrono::duration<double, std::milli>(elapsed).count();
    const uint64_t calls = stat_calls.load();
    const uint64_t total_ms = stat_ms.load();
    const double share = elapsed_ms > 0 ? static_cast<double>(total_ms) / elapsed_ms * 100.0 : 0.0;
    const double average = calls > 0 ? static_cast<double>(total_ms) / static_cast<double>(calls) : 0.0;
    VLOG_INFO("[PERF] FileScanner NTFS 扫描：" + std::to_string(items.size()) + " 个大文件(>" +
              std::to_string(kSizeThreshold >> 20) + "MB)，候选 " + std::to_string(processed.load()) +
              " 个，stat 调用 " + std::to_string(calls) + " 次/累计 " + std::to_string(total_ms) +
              "ms（占本阶段 " + fixed(share, 1) + "%，单次平均 " + fixed(average, 3) + "ms），并行 " +
              std::to_string(WorkerPool::shared().size()) + " 线程，总耗时 " + seconds(elapsed) + "s");
    if (items.empty()) {
        VLOG_INFO("FileScanner: USN path returned no results, attempting fallback");
        return std::nullopt;
    }
    return items;
}

std::vector<ScanItem> FileScanner::scan_large_files_fallback(const std::string& sid,
                                                             const ProgressSender& progress) const {
    const auto started = SteadyClock::now();
    const std::string root = walk_root();
    VLOG_INFO("FileScanner: starting fallback recursive scan (non-NTFS or USN unavailable)", {"path", root});
    std::vector<ScanItem> items;
    if (!platform::exists(root)) {
        VLOG_WARN("FileScanner: fallback scan root does not exist", {"path", root});
        return items;
    }
    const std::vector<std::string> skip = lowered(skip_prefixes_);
    uint64_t count = 0, found = 0;
    walk_tree(
        root, {},
        [&](const WalkEntry& e) {
            if (starts_with_any(lower_head(e.path), skip)) return WalkStep::Skip;
            ++count;
            if (count % kProgressEveryEntries == 0 &&
                !progress.send(progress_record(sid, 50.0, e.path, count, found, "正在扫描大文件..."))) {
                VLOG_WARN("FileScanner: progress channel closed, aborting fallback scan");
                return WalkStep::Stop;
            }
            if (!e.info.attributes.is_directory && !e.is_link() && !has_excluded_extension(e.name) &&
                e.info.size > kSizeThreshold) {
                found += e.info.size;
                items.push_back(large_file_item(e.path, e.info.size));
            }
            return WalkStep::Continue;
        },
        [](const std::string& path, const Error& error) {
            VLOG_WARN("FileScanner: skipping inaccessible entry", {"path", path},
                      {"error", error.full_text()});
            return WalkStep::Continue;
        });
    VLOG_INFO("FileScanner: fallback scan found " + std::to_string(items.size()) + " large files, " +
              std::to_string(count) + " entries traversed, elapsed " + seconds(SteadyClock::now() - started) +
              "s");
    return items;
}

std::vector<ScanItem> FileScanner::empty_directories_from_index(const platform::VolumeIndex& index,
                                                                const ProgressSender& progress,
                                                                const std::string& sid) const {
    std::unordered_map<platform::FileReference, uint32_t> children;
    for (const auto& r : index.records)
        if (r.parent_frn != 0 && r.parent_frn != r.frn) ++children[r.parent_frn];
    const DirectoryMap directories = directory_map(index.records);
    const std::vector<std::string> skip = lowered(skip_prefixes_);
    const std::string root = drive_ + "\\";
    std::vector<ScanItem> items;
    for (const auto& r : index.records) {
        if (items.size() >= kMaxEmptyDirectories) break;
        if (!r.is_dir || r.name.starts_with('.')) continue;
        if (children.count(r.frn)) continue;
        auto path = resolve_record_path(r, directories, root);
        if (!path) continue;
        if (starts_with_any(lower_head(*path), skip)) continue;
        // Temp, profile and shell folders stay even when empty; they do not use up the list.
        if (!empty_directory_place_ok(*path)) continue;
        items.push_back(empty_directory_item(std::move(*path)));
    }
    (void)progress.send(progress_record(sid, 90.0, walk_root(), items.size(), 0,
                                        "Detecting empty directories (USN fast path)..."));
    return items;
}

std::vector<ScanItem> FileScanner::empty_directories_by_walking(const ProgressSender& progress,
                                                                const std::string& sid) const {
    const std::string root = walk_root();
    std::vector<ScanItem> items;
    if (!platform::exists(root)) {
        VLOG_WARN("FileScanner: empty dir scan root does not exist", {"path", root});
    } else {
        const std::vector<std::string> skip = lowered(skip_prefixes_);
        // A folder is empty when the walk lists it and finds nothing: it is entered right after
        // it is visited, so the listing that enters it tells.
        std::string candidate;
        WalkOptions options;
        options.listed = [&](const std::string& folder, size_t entries) {
            if (entries == 0 && folder == candidate && empty_directory_place_ok(folder))
                items.push_back(empty_directory_item(folder));
        };
        walk_tree(root, options, [&](const WalkEntry& e) {
            if (items.size() > kMaxEmptyDirectories - 1) {
                VLOG_INFO("FileScanner: reached max empty directory limit (" +
                          std::to_string(kMaxEmptyDirectories) + "), stopping");
                return WalkStep::Stop;
            }
            if (starts_with_any(lower_head(e.path), skip)) return WalkStep::Skip;
            candidate = e.is_folder() && !e.name.starts_with('.') ? e.path : std::string();
            return WalkStep::Continue;
        });
    }
    (void)progress.send(progress_record(sid, 90.0, root, items.size(), 0, "正在检测空目录..."));
    return items;
}

}  // namespace velmora::engine
