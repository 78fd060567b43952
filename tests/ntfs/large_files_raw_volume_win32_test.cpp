// Windows lane, run by tests/ntfs/wine-raw-volume.sh with drive D: backed by the large-file
// image: the large-file scan on D: takes the index road through the real Win32 volume calls and
// reports what the image's ntfsls listing says, by D:'s rules (only D:'s recycle bin and System
// Volume Information are skipped; C:'s skipped and allowed places do not apply).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "engine/scan/file_scanner.h"
#include "platform/ntfs.h"
#include "support/event_recorder.h"

namespace velmora::ntfs_test {
namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string listing_text(const std::string& name) {
    std::string dir = VELMORA_TEST_FIXTURES;
    const char sep = dir.find('\\') != std::string::npos ? '\\' : '/';
    std::ifstream in(dir + sep + "ntfs" + sep + name + ".ntfsls.txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

struct Expected {
    std::map<std::string, uint64_t> large;
    std::set<std::string> empty;
};

Expected expected_on_d(const std::string& listing) {
    static const std::set<std::string> kExcluded = {"vhd", "vhdx", "iso", "exe",    "dll", "sys",
                                                    "drv", "ocx",  "db",  "sqlite", "mdb", "reg"};
    static const std::regex kLine(R"(^\s*(\d+)\s+(\d+)\s+\S+\s+\d+\s+\d+:\d+\s+\d+ (.*)$)");
    std::map<std::string, std::vector<std::tuple<std::string, uint64_t, bool>>> entries;
    std::string folder, line;
    std::istringstream in(listing);
    while (std::getline(in, line)) {
        if (line.rfind("### ", 0) == 0) {
            folder = line.substr(4);
            entries[folder];
            continue;
        }
        std::smatch m;
        if (!std::regex_match(line, m, kLine)) continue;
        std::string name = m[3];
        if (name == "./" || name == "../") continue;
        const bool dir = name.back() == '/';
        if (dir) name.pop_back();
        entries[folder].emplace_back(name, std::stoull(m[2]), dir);
    }
    auto skipped = [](const std::string& path) {
        const std::string l = lower(path);
        return l.rfind("d:\\$recycle.bin", 0) == 0 || l.rfind("d:\\system volume information", 0) == 0;
    };
    Expected out;
    for (const auto& [dir, items] : entries) {
        const std::string base = dir == "/" ? "" : dir;
        for (const auto& [name, size, is_dir] : items) {
            std::string path = "D:" + base + "/" + name;
            for (char& c : path)
                if (c == '/') c = '\\';
            if (is_dir) {
                auto sub = entries.find(base + "/" + name);
                if (sub != entries.end() && sub->second.empty() && name[0] != '.' && !skipped(path))
                    out.empty.insert(path);
                continue;
            }
            const size_t dot = name.rfind('.');
            const std::string ext = dot == std::string::npos || dot == 0 ? "" : lower(name.substr(dot + 1));
            if (!skipped(path) && !kExcluded.count(ext) && size > 104'857'600) out.large[path] = size;
        }
    }
    return out;
}

TEST(RawVolumeLargeFiles, TheIndexRoadOnDReportsWhatTheListingSays) {
    const std::string image = env("VELMORA_NTFS_RAW_IMAGE");
    if (env("VELMORA_NTFS_RAW_DRIVE") != "D" || image != "large-512s-4k-1k")
        GTEST_SKIP() << "run by tests/ntfs/wine-raw-volume.sh with the large-file image";
    auto ntfs = platform::is_ntfs_volume("D:\\");
    ASSERT_TRUE(ntfs.ok()) << ntfs.error().display();
    if (!ntfs.value()) GTEST_SKIP() << "Wine does not report NTFS for D:";

    const Expected want = expected_on_d(listing_text(image));
    ASSERT_TRUE(want.large.count("D:\\Windows\\Installer\\patch.msp"));  // C:'s skipped places count on D:
    ASSERT_FALSE(want.large.count("D:\\$Recycle.Bin\\S-1-5-21\\$RAB12.bin"));

    auto index = platform::build_volume_index("D:");
    ASSERT_TRUE(index.ok()) << index.error().display();
    testing::LogRecorder log;
    engine::FileScanner scanner("D:");
    scanner.set_volume_index(index.value());
    auto [tx, rx] = engine::make_channel<engine::ScanProgressEvent>();
    engine::ScanContext context{engine::ScanConfig{}, engine::make_cancel_flag(), "sid"};
    auto category = scanner.scan(context, tx);
    ASSERT_TRUE(category.ok());
    std::map<std::string, uint64_t> large;
    std::set<std::string> empty;
    for (const auto& item : category->items) {
        if (item.rule_id == "large-file") large[item.path] = item.size_bytes;
        if (item.rule_id == "empty-directory") empty.insert(item.path);
    }
    EXPECT_EQ(large, want.large);
    EXPECT_EQ(empty, want.empty);
    EXPECT_TRUE(log.contains("FileScanner: volume 'D:\\' detected as NTFS, using USN Journal fast path"));
    EXPECT_TRUE(log.contains("[PERF] FileScanner: MFT 直读模式——文件大小已在索引中，本阶段零 stat"));
}

}  // namespace
}  // namespace velmora::ntfs_test
