// The application-cache scanner: caches that applications, browsers and development tools leave
// on the disk, reported as the category `app_cache`. The rule half measures what the rule
// library names (app_cache, browser_cache, dev_cache, updater_residual); the heuristic half looks
// for cache folders by name that no rule names: AppData and the installation folders on C:, the
// whole drive elsewhere.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/rules/rule_engine.h"
#include "engine/safety/cache_search_places.h"
#include "engine/safety/file_age.h"
#include "engine/scan/scanner.h"
#include "utils/path_resolver.h"

namespace velmora::engine {

using utils::NamePattern;

// Directory sizes from an index with file sizes: child directories and subtree totals, keyed by
// record number.
struct IndexMaps {
    std::unordered_map<uint64_t, std::vector<std::pair<uint64_t, std::string>>> children;
    std::unordered_map<uint64_t, uint64_t> totals;
    std::unordered_set<uint64_t> uncounted;  // protected folders: left out of their parents' totals
    bool empty() const { return children.empty(); }
};

// Built from an index with file sizes (empty otherwise). The totals survive cycles in the
// parent chains: each directory is expanded once.
IndexMaps build_index_maps(const platform::VolumeIndex* index);

// Files below a folder (no depth limit, links neither followed nor counted) that match no
// exclude pattern, match a file pattern when there are any, and are old enough.
uint64_t measure_filtered(const std::string& folder, const std::vector<NamePattern>& file_patterns,
                          const std::vector<NamePattern>& exclude_patterns,
                          const std::optional<AgeCutoff>& cutoff);

// A folder measured for a heuristic item together with the database test: none when a database
// file (.db, .sqlite, ...) lies anywhere below it.
std::optional<uint64_t> measure_unless_database(const std::string& folder,
                                                const std::optional<AgeCutoff>& cutoff);

// True for a file name whose extension is one of the database extensions.
bool is_database_file(std::string_view name);

class AppScanner final : public Scanner {
public:
    AppScanner(std::string drive, std::shared_ptr<const RuleEngine> rules)
        : drive_(std::move(drive)), rules_(std::move(rules)), roots_(CacheSearchRoots::read()) {}

    Result<ScanCategory> scan(const ScanContext& context, const ProgressSender& progress) override;
    std::string_view id() const override { return "app"; }
    void set_volume_index(VolumeIndexRef index) override { index_ = std::move(index); }

    // A folder's size: filtered when there are patterns or an age, else from the index maps when
    // the folder lies on the indexed drive, else dir_size, else a plain walk.
    uint64_t measure_dir(const std::string& folder, const std::vector<NamePattern>& file_patterns,
                         const std::vector<NamePattern>& exclude_patterns, uint32_t min_age_days);

    // The items of one rule: one per existing resolved path whose measured size is above 0.
    std::vector<ScanItem> resolve_and_measure(const CleanRule& rule);

    // The heuristic searches; each appends to its own list.
    void scan_appdata_dir(const std::string& folder, uint32_t depth, std::vector<ScanItem>& items);
    void scan_program_dir(const std::string& folder, uint32_t depth, std::vector<ScanItem>& items);
    void scan_drive_dir(const std::string& folder, uint32_t depth, std::vector<ScanItem>& items);

    std::vector<ScanItem> appdata_search();
    std::vector<ScanItem> installation_search();
    std::vector<ScanItem> drive_supplement(const ScanContext& context, const ProgressSender& progress);

private:
    std::optional<uint64_t> index_lookup(const std::string& folder);

    std::string drive_;
    std::shared_ptr<const RuleEngine> rules_;
    CacheSearchRoots roots_;  // where the heuristic searches look, read when the scan began
    VolumeIndexRef index_;
    std::once_flag maps_once_;
    IndexMaps maps_;
};

// The installation folders' cache candidates from an index with sizes, parents before children,
// nested ones dropped, at most 150.
std::vector<std::string> collect_program_cache_dirs_from_records(const platform::VolumeIndex& index,
                                                                 std::string_view drive,
                                                                 const CacheSearchRoots& roots);

// The drive supplement's candidates from an index (sizes not needed), at most 100.
std::vector<std::string> collect_cache_dirs_from_records(const platform::VolumeIndex& index,
                                                         std::string_view drive,
                                                         const CacheSearchRoots& roots);

}  // namespace velmora::engine
