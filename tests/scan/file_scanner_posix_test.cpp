// The large-file scanner on simulated machines: both roads against `find` on the same files,
// the location rules on a synthetic index, and the caps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "engine/scan/file_scanner.h"
#include "platform/file_system.h"
#include "scanner_run_support.h"
#include "support/event_recorder.h"
#include "support/fixture_index.h"
#include "support/scratch_machine.h"

namespace velmora::engine {
namespace {

using testing::host_path;
using testing::item_paths;
using testing::shell_lines;
using testing::sparse_file;

constexpr uint64_t kMiB = 1'048'576;
constexpr uint64_t kThreshold = 104'857'600;

std::set<std::string> paths_of(const ScanCategory& c, const std::string& rule) {
    std::set<std::string> out;
    for (const auto& item : c.items)
        if (item.rule_id == rule) out.insert(item.path);
    return out;
}

std::set<std::string> under(const std::set<std::string>& paths, const std::string& prefix) {
    std::set<std::string> out;
    for (const auto& p : paths)
        if (p.starts_with(prefix)) out.insert(p);
    return out;
}

// `find`'s answer for a host folder, as Windows paths, filtered by the scanner's rules that
// `find` cannot express (excluded extensions, names starting with a dot, skipped prefixes).
std::set<std::string> oracle(const std::string& find_args, bool files) {
    static const std::vector<std::string> kExcluded = {"vhd", "vhdx", "iso", "exe",    "dll", "sys",
                                                       "drv", "ocx",  "db",  "sqlite", "mdb", "reg"};
    std::set<std::string> out;
    for (const auto& host : shell_lines("find " + find_args)) {
        const std::string name = host.substr(host.find_last_of('/') + 1);
        if (files) {
            const size_t dot = name.rfind('.');
            std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
            std::transform(ext.begin(), ext.end(), ext.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            if (std::find(kExcluded.begin(), kExcluded.end(), ext) != kExcluded.end()) continue;
        } else if (name.starts_with('.')) {
            continue;
        }
        out.insert(testing::windows_path(host));
    }
    return out;
}

class FileScannerMachine : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::getenv("VELMORA_SIM_ROOT");
        sparse_file("C:\\Users\\alice\\exact.bin", kThreshold);
        sparse_file("C:\\Users\\alice\\over.bin", kThreshold + 1);
        sparse_file("C:\\Users\\alice\\X.ISO", 2048 * kMiB);
        sparse_file("C:\\Users\\alice\\setup.Exe", 300 * kMiB);
        sparse_file("C:\\Users\\alice\\Videos\\movie.mkv", 165'045'043);  // 157.4 MiB
        sparse_file("C:\\Users\\alice\\Videos\\half.mkv", 165'150'720);   // 157.5 MiB
        sparse_file("C:\\Users\\alice\\.hidden\\big", 200 * kMiB);
        sparse_file("C:\\Users\\bob\\small.txt", 10);
        sparse_file("C:\\ProgramData\\NVIDIA Corporation\\Downloader\\drv.pkg", 400 * kMiB);
        sparse_file("C:\\ProgramData\\Other\\cache.bin", 400 * kMiB);
        sparse_file("C:\\Windows\\big.bin", 400 * kMiB);
        sparse_file("C:\\Windows.old\\old.bin", 400 * kMiB);
        sparse_file("C:\\Data\\big.bin", 500 * kMiB);
        for (const char* dir :
             {"C:\\Users\\alice\\Empty", "C:\\Users\\alice\\Docs\\Deep\\Empty2", "C:\\Users\\alice\\.git",
              "C:\\$Recycle.Bin\\S-1-5\\gone", "C:\\Data\\Nothing"})
            ASSERT_TRUE(platform::create_directories(dir).ok()) << dir;
        // A linked folder is neither entered nor reported empty.
        ASSERT_EQ(::symlink((root_ + "/C/Data").c_str(), host_path("C:\\Users\\alice\\DataLink").c_str()), 0);
    }

    std::set<std::string> indexed_folders_sizes(bool sizes, ScanCategory* out) {
        auto index = std::make_shared<platform::VolumeIndex>(
            testing::index_of_folders({"C:\\Users", "C:\\ProgramData", "C:\\Windows", "C:\\Windows.old",
                                       "C:\\$Recycle.Bin", "C:\\Data"},
                                      sizes));
        FileScanner scanner("C:");
        scanner.set_volume_index(index);
        auto run = testing::run_scanner(scanner);
        *out = run.category;
        return paths_of(run.category, "large-file");
    }

    testing::ScratchMachine machine_;
    std::string root_;
};

TEST_F(FileScannerMachine, WalkWithoutIndexCoversOnlyUsersAndMatchesFind) {
    testing::LogRecorder log;
    FileScanner scanner("C:");
    auto run = testing::run_scanner(scanner);
    const std::string users = root_ + "/C/Users";
    EXPECT_EQ(paths_of(run.category, "large-file"),
              oracle("'" + users + "' -type f -size +" + std::to_string(kThreshold) + "c", true));
    EXPECT_EQ(paths_of(run.category, "empty-directory"), oracle("'" + users + "' -type d -empty", false));
    EXPECT_TRUE(
        log.contains("FileScanner: volume index build failed. Falling back to recursive traversal. error="));
    EXPECT_TRUE(log.contains(
        "FileScanner: starting fallback recursive scan (non-NTFS or USN unavailable) path=C:\\Users"));

    const ScanCategory& c = run.category;
    EXPECT_EQ(c.id, "large_files");
    EXPECT_EQ(c.name, "Large Files & Empty Directories");
    EXPECT_EQ(c.icon, "file");
    EXPECT_EQ(c.risk_level, "medium");
    EXPECT_EQ(c.description, "Files larger than 500MB and empty directories");
    uint64_t total = 0;
    for (size_t i = 0; i < c.items.size(); ++i) {
        total += c.items[i].size_bytes;
        if (i > 0) EXPECT_GE(c.items[i - 1].size_bytes, c.items[i].size_bytes);
    }
    EXPECT_EQ(c.total_bytes, total);
    std::map<std::string, std::string> described;
    for (const auto& item : c.items) described[item.path] = item.description;
    EXPECT_EQ(described["C:\\Users\\alice\\Videos\\movie.mkv"],
              "Large file (157 MB): C:\\Users\\alice\\Videos\\movie.mkv");
    EXPECT_EQ(described["C:\\Users\\alice\\Videos\\half.mkv"],
              "Large file (158 MB): C:\\Users\\alice\\Videos\\half.mkv");
    EXPECT_EQ(described["C:\\Users\\alice\\Empty"], "Empty directory: C:\\Users\\alice\\Empty");

    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.front().phase, "正在初始化文件扫描...");
    EXPECT_EQ(run.progress.front().current_path, "C:\\");
    const auto& last = run.progress.back();
    EXPECT_EQ(last.source, "file");
    EXPECT_EQ(last.session_id, "sid");
    EXPECT_TRUE(last.is_complete);
    EXPECT_EQ(last.phase, "文件扫描完成");
    EXPECT_EQ(last.scanned_items, c.items.size());
    EXPECT_EQ(last.found_bytes, c.total_bytes);
}

TEST_F(FileScannerMachine, IndexRoadAppliesLocationsOverTheWholeVolumeAndAgreesWithTheWalkUnderUsers) {
    testing::LogRecorder log;
    ScanCategory with_sizes, without_sizes;
    const auto large = indexed_folders_sizes(true, &with_sizes);
    EXPECT_TRUE(log.contains("[PERF] FileScanner: MFT 直读模式——文件大小已在索引中，本阶段零 stat"));
    EXPECT_TRUE(log.contains("stat 调用 0 次"));
    EXPECT_EQ(large, (std::set<std::string>{
                         "C:\\Users\\alice\\over.bin", "C:\\Users\\alice\\Videos\\movie.mkv",
                         "C:\\Users\\alice\\Videos\\half.mkv", "C:\\Users\\alice\\.hidden\\big",
                         "C:\\ProgramData\\NVIDIA Corporation\\Downloader\\drv.pkg", "C:\\Data\\big.bin"}));
    // The whole volume's empty folders, less skipped places and dot names. The index does not
    // tell a linked folder from an empty one: the link is listed, as the walk would not.
    EXPECT_EQ(paths_of(with_sizes, "empty-directory"),
              (std::set<std::string>{"C:\\Users\\alice\\Empty", "C:\\Users\\alice\\Docs\\Deep\\Empty2",
                                     "C:\\Data\\Nothing", "C:\\Users\\alice\\DataLink"}));

    // Without sizes: the same answer, one metadata call per record past the filters.
    const auto large_stat = indexed_folders_sizes(false, &without_sizes);
    EXPECT_EQ(large_stat, large);
    EXPECT_EQ(without_sizes.items, with_sizes.items);

    // The walk of the same machine finds the same files under C:\Users.
    FileScanner walker("C:");
    auto walked = testing::run_scanner(walker).category;
    EXPECT_EQ(under(paths_of(walked, "large-file"), "C:\\Users\\"), under(large, "C:\\Users\\"));
    auto walked_empty = under(paths_of(walked, "empty-directory"), "C:\\Users\\");
    walked_empty.insert("C:\\Users\\alice\\DataLink");
    EXPECT_EQ(walked_empty, under(paths_of(with_sizes, "empty-directory"), "C:\\Users\\"));
}

TEST_F(FileScannerMachine, MetadataCallsWithoutSizesAreCountedPerRecordPastTheFilters) {
    testing::LogRecorder log;
    ScanCategory c;
    indexed_folders_sizes(false, &c);
    // Past the filters: every record outside Windows*, ProgramData (but the NVIDIA downloader
    // folder and what is below it), $Recycle.Bin and without an excluded extension.
    const auto counted = shell_lines("cd '" + root_ +
                                     "/C' && find Users Data 'ProgramData/NVIDIA Corporation/Downloader' "
                                     "-mindepth 0 ! -iname '*.iso' ! -iname '*.exe' | wc -l");
    ASSERT_EQ(counted.size(), 1u);
    // The three folders themselves are records too; "Users" and "Data" were counted by find.
    EXPECT_TRUE(log.contains("stat 调用 " + counted[0] + " 次")) << counted[0];
}

TEST_F(FileScannerMachine, NonNtfsDriveIsWalkedFromItsRootWithItsEmptyFolders) {
    std::ofstream(root_ + "/machine.json") << R"({"drives": [{"letter": "E", "fs": "FAT32"}]})";
    ASSERT_EQ(::mkdir((root_ + "/E").c_str(), 0777), 0);
    sparse_file("E:\\Backup\\disk.bin", 300 * kMiB);
    sparse_file("E:\\Windows\\huge.bin", 300 * kMiB);  // C:'s skipped places do not apply to E:
    ASSERT_TRUE(platform::create_directories("E:\\Empty\\Inner").ok());
    ASSERT_TRUE(platform::create_directories("E:\\$Recycle.Bin\\S-1").ok());
    testing::LogRecorder log;
    FileScanner scanner("E:");
    auto run = testing::run_scanner(scanner);
    EXPECT_TRUE(log.contains("FileScanner: volume 'E:\\' is not NTFS, using fallback recursive traversal"));
    EXPECT_EQ(paths_of(run.category, "large-file"),
              (std::set<std::string>{"E:\\Backup\\disk.bin", "E:\\Windows\\huge.bin"}));
    EXPECT_EQ(paths_of(run.category, "empty-directory"), (std::set<std::string>{"E:\\Empty\\Inner"}));
}

TEST_F(FileScannerMachine, AtMostTwoHundredEmptyFoldersOnEitherRoad) {
    for (int i = 0; i < 201; ++i)
        ASSERT_TRUE(platform::create_directories("C:\\Users\\many\\e" + std::to_string(1000 + i)).ok());
    FileScanner walker("C:");
    auto walked = testing::run_scanner(walker).category;
    const auto walked_empty = paths_of(walked, "empty-directory");
    EXPECT_EQ(walked_empty.size(), 200u);

    auto index = std::make_shared<platform::VolumeIndex>(testing::index_of_folder("C:\\Users", true));
    FileScanner indexed("C:");
    indexed.set_volume_index(index);
    auto from_index = testing::run_scanner(indexed).category;
    EXPECT_EQ(paths_of(from_index, "empty-directory").size(), 200u);
    // Both roads list folders in NTFS order: alice's three come first, then e1000...
    EXPECT_TRUE(walked_empty.count("C:\\Users\\many\\e1197"));
    EXPECT_FALSE(walked_empty.count("C:\\Users\\many\\e1198"));
}

// A synthetic index (no files behind it): with sizes, the index alone decides.
TEST(FileScannerIndexTable, SizesLocationsAndOrder) {
    testing::ScratchMachine machine;
    using platform::IndexRecord;
    auto index = std::make_shared<platform::VolumeIndex>();
    index->file_sizes = true;
    const uint64_t root = (5ull << 48) | 5;
    uint64_t next = 100;
    auto dir = [&](uint64_t parent, std::string name) {
        const uint64_t ref = (1ull << 48) | next++;
        index->records.push_back(IndexRecord{std::move(name), ref, parent, 0, true});
        return ref;
    };
    auto file = [&](uint64_t parent, std::string name, uint64_t size) {
        index->records.push_back(IndexRecord{std::move(name), (1ull << 48) | next++, parent, size, false});
    };
    const uint64_t users = dir(root, "Users");
    const uint64_t pd = dir(root, "ProgramData");
    const uint64_t nvidia = dir(dir(pd, "NVIDIA Corporation"), "Downloader");
    const uint64_t other = dir(pd, "Other");
    const uint64_t win = dir(root, "Windows");
    const uint64_t winold = dir(root, "Windows.old");
    file(users, "b-first.bin", 300 * kMiB);
    file(users, "exact.bin", kThreshold);
    file(users, "over.bin", kThreshold + 1);
    file(users, "X.ISO", 2048 * kMiB);
    file(nvidia, "n.bin", 200 * kMiB);
    file(other, "o.bin", 200 * kMiB);
    file(win, "w.bin", 200 * kMiB);
    file(winold, "wo.bin", 200 * kMiB);
    file(users, "a-second.bin", 300 * kMiB);
    file(users, "orphan.bin", 999 * kMiB);
    index->records.back().parent_frn = (1ull << 48) | 9999;  // a parent the index does not have

    FileScanner scanner("C:");
    scanner.set_volume_index(index);
    auto c = testing::run_scanner(scanner).category;
    std::vector<std::string> large;
    for (const auto& item : c.items)
        if (item.rule_id == "large-file") large.push_back(item.path);
    // Equal sizes keep index order.
    EXPECT_EQ(large, (std::vector<std::string>{"C:\\Users\\b-first.bin", "C:\\Users\\a-second.bin",
                                               "C:\\ProgramData\\NVIDIA Corporation\\Downloader\\n.bin",
                                               "C:\\Users\\over.bin"}));
}

TEST(FileScannerRules, ExtensionsAndPrefixes) {
    FileScanner scanner("C:");
    struct Case {
        const char* name;
        bool excluded;
    };
    for (const Case& c : std::vector<Case>{{"a.iso", true},
                                           {"A.ISO", true},
                                           {"x.tar.Vhdx", true},
                                           {".db", false},
                                           {"db", false},
                                           {"a.db.bak", false},
                                           {"a.", false},
                                           {"movie.mkv", false}})
        EXPECT_EQ(scanner.has_excluded_extension(c.name), c.excluded) << c.name;
    EXPECT_EQ(file_scan_skip_prefixes("D:"),
              (std::vector<std::string>{"D:\\$Recycle.Bin", "D:\\System Volume Information"}));
    EXPECT_TRUE(file_scan_allowed_prefixes("D:").empty());
    EXPECT_EQ(file_scan_allowed_prefixes("C:").size(), 4u);
    EXPECT_EQ(FileScanner("D:").walk_root(), "D:\\");
    EXPECT_EQ(FileScanner("c:").walk_root(), "c:\\Users");
}

}  // namespace
}  // namespace velmora::engine
