// The downloads scanner against `find` on the same folder, with large sparse files and links.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "engine/scan/download_scanner.h"
#include "platform/file_system.h"
#include "scanner_run_support.h"
#include "support/scoped_env.h"
#include "support/scratch_machine.h"

namespace velmora::engine {
namespace {

constexpr int64_t kNow = 1'800'000'000;
constexpr int64_t kDay = 86'400;
constexpr uint64_t kMB = 1'000'000;

TEST(DownloadScannerOracle, FindsWhatFindFinds) {
    testing::ScratchMachine machine;
    testing::ScopedEnv env;
    const std::string profile = machine.path("profile");
    const std::string downloads = profile + "\\Downloads";
    env.set("USERPROFILE", profile);
    env.set("LOCALAPPDATA", profile + "\\AppData\\Local");
    auto put = [&](const std::string& relative, uint64_t size, int64_t modified) {
        const std::string path = (relative.starts_with("C:") ? relative : downloads + "\\" + relative);
        testing::sparse_file(path, size);
        ASSERT_TRUE(platform::set_modified_time(path, platform::FileTime{modified, 0}).ok());
    };
    put("video.mkv", 600 * kMB, kNow - 30 * kDay);  // large and over a week: found
    put("clip.mkv", 400 * kMB, kNow - 30 * kDay);   // not large enough
    put("old.mkv", 400 * kMB, kNow - 92 * kDay);    // stale
    put("new.mkv", 600 * kMB, kNow - 3 * kDay);     // large but recent
    put("sub\\pkg.zip", 5 * kMB, kNow - 20 * kDay);
    // Links lead out of Downloads: neither a linked folder nor a linked file is looked at.
    put(profile + "\\Documents\\report.docx", 700 * kMB, kNow - 200 * kDay);
    put(profile + "\\Documents\\setup.exe", 1 * kMB, kNow - 20 * kDay);
    ASSERT_EQ(::symlink(testing::host_path(profile + "\\Documents").c_str(),
                        testing::host_path(downloads + "\\Docs").c_str()),
              0);
    ASSERT_EQ(::symlink(testing::host_path(profile + "\\Documents\\report.docx").c_str(),
                        testing::host_path(downloads + "\\report-link.docx").c_str()),
              0);

    ScanClock clock;
    clock.wall = [] { return platform::SystemTimePoint(std::chrono::seconds(kNow)); };
    DownloadScanner scanner(clock);
    auto got = testing::item_paths(testing::run_scanner(scanner).category);

    // find: files (not links) one or two levels down, not empty, older than 91 days, or older
    // than 8 days and a package or over 500 MiB.
    const std::string host = testing::host_path(downloads);
    auto at = [](int64_t seconds) { return "@" + std::to_string(seconds); };
    const std::string cmd = "find '" + host + "' -mindepth 1 -maxdepth 2 -type f -size +0 \\( ! -newermt " +
                            at(kNow - 7'862'400) + " -o \\( ! -newermt " + at(kNow - 691'200) +
                            " \\( -iname '*.zip' -o -iname '*.exe' -o -size +524288000c \\) \\) \\)";
    std::set<std::string> want;
    for (const auto& line : testing::shell_lines(cmd)) want.insert(testing::windows_path(line));
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want);
    EXPECT_EQ(want, (std::set<std::string>{downloads + "\\video.mkv", downloads + "\\old.mkv",
                                           downloads + "\\sub\\pkg.zip"}));
}

}  // namespace
}  // namespace velmora::engine
