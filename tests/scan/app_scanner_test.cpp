#include "engine/scan/app_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/volume_index.h"
#include "support/event_recorder.h"
#include "support/fixture_index.h"
#include "support/scratch_machine.h"

namespace velmora::engine {
namespace {

constexpr int64_t kDay = 86'400;

void put(const std::string& path, size_t bytes, int64_t age_seconds = 30 * kDay) {
    testing::make_file(path, std::string(bytes, 'x'));
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(platform::now().time_since_epoch()).count();
    ASSERT_TRUE(platform::set_modified_time(path, platform::FileTime{now - age_seconds, 0}).ok()) << path;
}

class EnvGuard {
public:
    explicit EnvGuard(std::vector<std::string> names) {
        for (auto& name : names) {
            auto v = platform::env_var(name);
            saved_[name] = v ? std::optional<std::string>(*v) : std::nullopt;
        }
    }
    ~EnvGuard() {
        for (auto& [name, value] : saved_)
            (void)(value ? platform::set_env_var(name, *value) : platform::unset_env_var(name));
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

CleanRule rule(std::string id, RuleCategory category, std::vector<std::string> paths) {
    CleanRule r;
    r.id = id;
    r.name = id + " name";
    r.category = category;
    r.paths = std::move(paths);
    r.risk_level = RiskLevel::Low;
    r.description = id + " description";
    return r;
}

struct Found {
    std::string path;
    uint64_t size;
    bool is_directory;
    friend bool operator==(const Found&, const Found&) = default;
};

std::ostream& operator<<(std::ostream& out, const Found& f) {
    return out << f.path << " " << f.size << (f.is_directory ? " dir" : " file");
}

class AppScannerMachine : public ::testing::Test {
protected:
    void SetUp() override {
        r_ = machine_.root();
        ASSERT_TRUE(platform::set_env_var("VelmoraAppRoot", r_).ok());
    }

    std::vector<Found> measure(const CleanRule& r) {
        AppScanner scanner("C:", std::make_shared<const RuleEngine>(std::vector<CleanRule>{}, "1", "now"));
        std::vector<Found> out;
        for (const auto& item : scanner.resolve_and_measure(r)) {
            EXPECT_EQ(item.rule_id, r.id);
            EXPECT_EQ(item.risk_level, "low");
            EXPECT_EQ(item.description, r.description);
            out.push_back(Found{item.path, item.size_bytes, item.is_directory});
        }
        return out;
    }

    EnvGuard env_{{"VelmoraAppRoot", "LOCALAPPDATA", "APPDATA"}};
    testing::ScratchMachine machine_;
    std::string r_;
};

TEST_F(AppScannerMachine, RuleItemsOnePerExistingPath) {
    put(r_ + "\\Users\\a\\Cache\\1.bin", 100);
    put(r_ + "\\Users\\a\\Cache\\sub\\2.bin", 20);
    put(r_ + "\\Users\\b\\Cache\\3.bin", 7);
    put(r_ + "\\Users\\b\\Logs\\4.log", 50);
    ASSERT_TRUE(platform::create_directories(r_ + "\\Empty").ok());
    put(r_ + "\\Aged\\fresh.log", 300, 3600);
    put(r_ + "\\Aged\\old.log", 400, 8 * kDay);
    put(r_ + "\\Mixed\\keep.dat", 11);
    put(r_ + "\\Mixed\\X.TMP", 900);
    put(r_ + "\\Mixed\\deep\\y.tmp", 900);
    put(r_ + "\\single.log", 64);

    struct Case {
        std::string what;
        CleanRule rule;
        std::vector<Found> expected;
    };
    auto with = [](CleanRule r, auto change) {
        change(r);
        return r;
    };
    const std::string R = "%VelmoraAppRoot%";
    const std::vector<Case> cases = {
        {"nothing resolves", rule("none", RuleCategory::AppCache, {R + "\\Missing\\*\\Cache"}), {}},
        {"only an empty folder", rule("empty", RuleCategory::AppCache, {R + "\\Empty"}), {}},
        {"two templates over two profiles: one item per path",
         rule("profiles", RuleCategory::AppCache, {R + "\\Users\\*\\Cache", R + "\\Users\\*\\Logs"}),
         {{r_ + "\\Users\\a\\Cache", 120, true},
          {r_ + "\\Users\\b\\Cache", 7, true},
          {r_ + "\\Users\\b\\Logs", 50, true}}},
        {"a path two templates name is measured once",
         rule("twice", RuleCategory::AppCache, {R + "\\Users\\a\\Cache", R + "\\users\\A\\cache"}),
         {{r_ + "\\Users\\a\\Cache", 120, true}}},
        {"seven days: the file an hour old is not counted",
         with(rule("aged", RuleCategory::AppCache, {R + "\\Aged"}), [](CleanRule& r) { r.min_age_days = 7; }),
         {{r_ + "\\Aged", 400, true}}},
        {"an age beyond the clock's range: no file is old enough",
         with(rule("ancient", RuleCategory::AppCache, {R + "\\Aged"}),
              [](CleanRule& r) { r.min_age_days = 4'000'000'000u; }),
         {}},
        {"exclude *.tmp ignores case",
         with(rule("exclude", RuleCategory::AppCache, {R + "\\Mixed"}),
              [](CleanRule& r) { r.exclude_patterns = std::vector<std::string>{"*.tmp"}; }),
         {{r_ + "\\Mixed", 11, true}}},
        {"an exclude pattern that does not compile: no item",
         with(rule("broken-exclude", RuleCategory::AppCache, {R + "\\Mixed"}),
              [](CleanRule& r) {
                  r.exclude_patterns = std::vector<std::string>{"*.tmp", "[x"};
              }),
         {}},
        {"a lone file pattern that does not compile: no item",
         with(rule("broken-file", RuleCategory::AppCache, {R + "\\Mixed"}),
              [](CleanRule& r) { r.file_patterns = std::vector<std::string>{"[]"}; }),
         {}},
        {"a file named by the template, with a file pattern",
         with(rule("file", RuleCategory::AppCache, {R + "\\single.log", R + "\\Mixed\\keep.dat"}),
              [](CleanRule& r) { r.file_patterns = std::vector<std::string>{"*.LOG"}; }),
         {{r_ + "\\single.log", 64, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(measure(c.rule), c.expected);
    }
}

TEST_F(AppScannerMachine, TheFilterKeepsRulesOfItsCategoriesAndTheHeuristicsStillRun) {
    put(r_ + "\\Local\\Browser\\Cache\\b.bin", 30);
    put(r_ + "\\Local\\Tool\\Cache\\t.bin", 40);
    put(r_ + "\\Local\\SomeApp\\GPUCache\\g.bin", 5);
    put(r_ + "\\Local\\Microsoft\\Cache\\m.bin", 9);
    ASSERT_TRUE(platform::set_env_var("LOCALAPPDATA", r_ + "\\Local").ok());
    ASSERT_TRUE(platform::set_env_var("APPDATA", r_ + "\\Roaming").ok());
    std::vector<CleanRule> rules = {
        rule("tool_cache", RuleCategory::DevCache, {"%VelmoraAppRoot%\\Local\\Tool\\Cache"}),
        rule("browser", RuleCategory::BrowserCache, {"%VelmoraAppRoot%\\Local\\Browser\\Cache"}),
    };
    AppScanner scanner("C:", std::make_shared<const RuleEngine>(rules, "1", "now"));
    auto [tx, rx] = make_channel<ScanProgressEvent>();
    ScanConfig config;
    config.category_filter = {"browser_cache"};
    auto category = scanner.scan(ScanContext{config, make_cancel_flag(), "sid"}, tx);
    ASSERT_TRUE(category.ok());

    std::vector<std::pair<std::string, std::string>> ours;
    for (const auto& item : category->items)
        if (item.path.starts_with(r_)) ours.emplace_back(item.rule_id, item.path);
    // The rule's item first (the dev_cache rule is filtered out), then the heuristic finds, which
    // run whatever the filter says (Microsoft is never entered).
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(ours.front(), (std::pair<std::string, std::string>{"browser", r_ + "\\Local\\Browser\\Cache"}));
    std::sort(ours.begin() + 1, ours.end());
    EXPECT_EQ(ours, (std::vector<std::pair<std::string, std::string>>{
                        {"browser", r_ + "\\Local\\Browser\\Cache"},
                        {"appdata-cache-scan", r_ + "\\Local\\Browser\\Cache"},
                        {"appdata-cache-scan", r_ + "\\Local\\SomeApp\\GPUCache"},
                        {"appdata-cache-scan", r_ + "\\Local\\Tool\\Cache"},
                    }));
    EXPECT_EQ(category->id, "app_cache");
    EXPECT_EQ(category->icon, "app");

    tx.release();
    std::vector<ScanProgressEvent> progress;
    for (;;) {
        auto m = rx.recv_timeout(std::chrono::milliseconds(0));
        if (m.status != RecvStatus::Message) break;
        progress.push_back(*m.message);
    }
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().phase, "正在扫描应用缓存 (1/1): browser name");
    EXPECT_EQ(progress.front().current_path, "%VelmoraAppRoot%\\Local\\Browser\\Cache");
    EXPECT_EQ(progress.back().phase, "应用缓存扫描完成");
    EXPECT_TRUE(progress.back().is_complete);
    EXPECT_EQ(progress.back().found_bytes, category->total_bytes);
}

TEST_F(AppScannerMachine, NoItemsIsASafeEmptyCategory) {
    ASSERT_TRUE(platform::set_env_var("LOCALAPPDATA", r_ + "\\NoLocal").ok());
    ASSERT_TRUE(platform::set_env_var("APPDATA", r_ + "\\NoRoaming").ok());
    AppScanner scanner("C:", std::make_shared<const RuleEngine>(std::vector<CleanRule>{}, "1", "now"));
    auto [tx, rx] = make_channel<ScanProgressEvent>();
    auto category = scanner.scan(ScanContext{ScanConfig{}, make_cancel_flag(), "sid"}, tx);
    ASSERT_TRUE(category.ok());
    std::vector<ScanItem> ours;
    for (const auto& item : category->items)
        if (item.path.starts_with(r_)) ours.push_back(item);
    EXPECT_TRUE(ours.empty());
    if (category->items.empty()) {
        EXPECT_EQ(category->risk_level, "safe");
        EXPECT_EQ(category->total_bytes, 0u);
    }
}

// An index whose only file is `size` bytes in `folder` (a chain of directory records).
platform::VolumeIndex chain_index(const std::string& folder, uint64_t size) {
    platform::VolumeIndex index;
    index.file_sizes = true;
    uint64_t parent = 5, next = 100;
    auto parts = utils::winpath::components(folder);
    for (size_t i = 1; i < parts.size(); ++i) {
        index.records.push_back(platform::IndexRecord{std::string(parts[i]), next, parent, 0, true});
        parent = next++;
    }
    index.records.push_back(platform::IndexRecord{"f.bin", next, parent, size, false});
    return index;
}

TEST_F(AppScannerMachine, MeasureDirFromTheIndexOrFromTheDisk) {
    put(r_ + "\\Tree\\a.bin", 1000);
    put(r_ + "\\Tree\\x\\b.bin", 200);
    put(r_ + "\\Tree\\x\\y\\c.bin", 30);
    auto rules = std::make_shared<const RuleEngine>(std::vector<CleanRule>{}, "1", "now");
    const std::string drive = r_.substr(0, 2);
    const std::string tree = r_ + "\\Tree";

    // With a fixture index (sizes or not) and without one: the same totals.
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        AppScanner scanner(drive, rules);
        if (mode < 2)
            scanner.set_volume_index(
                std::make_shared<const platform::VolumeIndex>(testing::index_of_folder(tree, mode == 0)));
        EXPECT_EQ(scanner.measure_dir(tree, {}, {}, 0), 1230u);
        EXPECT_EQ(scanner.measure_dir(tree + "\\X", {}, {}, 0), 230u);
    }

    // An index that disagrees with the disk shows which one answered.
    auto fake = std::make_shared<const platform::VolumeIndex>(chain_index(tree, 999));
    AppScanner same_drive(drive, rules);
    same_drive.set_volume_index(fake);
    EXPECT_EQ(same_drive.measure_dir(tree, {}, {}, 0), 999u);
    // "." and ".." end the lookup: the disk answers.
    EXPECT_EQ(same_drive.measure_dir(tree + "\\x\\..", {}, {}, 0), 1230u);
    // Another drive's index is never asked.
    AppScanner other_drive(drive == "D:" ? "E:" : "D:", rules);
    other_drive.set_volume_index(fake);
    EXPECT_EQ(other_drive.measure_dir(tree, {}, {}, 0), 1230u);
}

TEST(IndexMaps, TotalsSurviveCyclesAndTheRootAsItsOwnParent) {
    platform::VolumeIndex index;
    index.file_sizes = true;
    index.records = {
        {"root-self", 5, 5, 0, true},  // the root names itself as parent
        {"a", 100, 5, 0, true},       {"b", 101, 100, 0, true},     {"f", 102, 101, 7, false},
        {"loop1", 200, 201, 0, true}, {"loop2", 201, 200, 0, true}, {"g", 202, 200, 3, false},
    };
    const IndexMaps maps = build_index_maps(&index);
    EXPECT_EQ(maps.totals.at(100), 7u);
    EXPECT_EQ(maps.totals.at(5), 7u);
    EXPECT_TRUE(maps.totals.count(200));

    index.file_sizes = false;
    EXPECT_TRUE(build_index_maps(&index).empty());
    EXPECT_TRUE(build_index_maps(nullptr).empty());
}

// Sizes a hostile volume claims cannot wrap a folder's total back to a small number.
TEST(IndexMaps, TotalsSaturate) {
    platform::VolumeIndex index;
    index.file_sizes = true;
    const uint64_t most = UINT64_MAX;
    index.records = {
        {"root-self", 5, 5, 0, true}, {"a", 100, 5, 0, true}, {"f1", 101, 100, most, false},
        {"f2", 102, 100, 2, false},   {"b", 103, 5, 0, true}, {"g", 104, 103, most - 1, false},
    };
    const IndexMaps maps = build_index_maps(&index);
    EXPECT_EQ(maps.totals.at(100), most);
    EXPECT_EQ(maps.totals.at(103), most - 1);
    EXPECT_EQ(maps.totals.at(5), most);
}

// What the clean never deletes is never counted: files the guard refuses by name and the folders
// it protects by name add nothing to their folders' totals.
TEST(IndexMaps, TotalsLeaveOutWhatTheGuardKeeps) {
    platform::VolumeIndex index;
    index.file_sizes = true;
    index.records = {
        {"root-self", 5, 5, 0, true},     {"cache", 100, 5, 0, true},
        {"a.bin", 101, 100, 7, false},    {"app.DLL", 102, 100, 50, false},
        {"History", 103, 100, 60, false}, {"xwechat_files", 104, 100, 0, true},
        {"m.jpg", 105, 104, 70, false},
    };
    const IndexMaps maps = build_index_maps(&index);
    EXPECT_EQ(maps.totals.at(100), 7u);
    EXPECT_EQ(maps.totals.at(5), 7u);
}

// Synthetic index records for the two index searches.
class Records {
public:
    uint64_t dir(const std::string& name, uint64_t parent = 5) {
        index_.records.push_back({name, next_, parent, 0, true});
        return next_++;
    }
    void file(const std::string& name, uint64_t parent, uint64_t size) {
        index_.records.push_back({name, next_++, parent, size, false});
    }
    const platform::VolumeIndex& index() {
        index_.file_sizes = true;
        return index_;
    }

private:
    platform::VolumeIndex index_;
    uint64_t next_ = 100;
};

TEST(ProgramCacheRecords, CandidatesUnderTheInstallationRootsOutermostFirst) {
    Records r;
    const uint64_t pf = r.dir("Program Files");
    const uint64_t vendor = r.dir("Vendor", pf);
    const uint64_t app = r.dir("App", vendor);
    const uint64_t outer = r.dir("cache", app);
    r.dir("Cache", r.dir("inner", outer));                  // inside an accepted folder
    r.dir("Logs", r.dir("Microsoft", r.dir("Deep", app)));  // a system name deep in the path
    r.dir("cache", r.dir("PROGRAMDATA"));                   // ProgramData\cache, one piece shorter
    r.dir("cache", r.dir("Program FilesX"));                // not an installation root
    r.dir(".cache", app);                                   // hidden names
    r.dir("$tmp", app);
    r.dir("temp", 9999);  // a broken parent chain
    r.dir("tmp", r.dir("Other", pf));
    const auto found = collect_program_cache_dirs_from_records(r.index(), "C:", CacheSearchRoots::read());
    EXPECT_EQ(found, (std::vector<std::string>{"C:\\PROGRAMDATA\\cache", "C:\\Program Files\\Other\\tmp",
                                               "C:\\Program Files\\Vendor\\App\\cache"}));
}

TEST(ProgramCacheRecords, AtMostOneHundredFiftyAccepted) {
    Records r;
    const uint64_t pf = r.dir("Program Files");
    for (int i = 0; i < 160; ++i) r.dir("logs", r.dir("App" + std::to_string(1000 + i), pf));
    const auto found = collect_program_cache_dirs_from_records(r.index(), "C:", CacheSearchRoots::read());
    ASSERT_EQ(found.size(), 150u);
    EXPECT_EQ(found.front(), "C:\\Program Files\\App1000\\logs");
    EXPECT_EQ(found.back(), "C:\\Program Files\\App1149\\logs");
}

TEST(DriveCacheRecords, SkipPathsHiddenFoldersAndNesting) {
    Records r;
    r.dir("Temp");                    // directly under the root: the user's own folder
    r.dir("Temp", r.dir("Windows"));  // below a skipped top-level folder
    r.dir("Cache", r.dir("X", r.dir("Games")));
    r.dir("logs", r.dir(".git", r.dir("repo")));  // below a "." folder
    r.dir("cache", r.dir("$Stuff"));
    r.dir("Cache", r.dir("Windows.old"));  // not a skip path, only starts like one
    const auto found = collect_cache_dirs_from_records(r.index(), "D:", CacheSearchRoots::read());
    EXPECT_EQ(found, (std::vector<std::string>{"D:\\Windows.old\\Cache", "D:\\Games\\X\\Cache"}));
}

}  // namespace
}  // namespace velmora::engine
