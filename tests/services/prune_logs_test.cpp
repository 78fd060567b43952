// Pruning old crash reports from the log folder.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/file_system.h"
#include "services/crash_reporter.h"
#include "support/clean_fixture.h"
#include "support/event_recorder.h"
#include "support/scratch_machine.h"

namespace velmora::services::crash_reporter {
namespace {

using velmora::testing::LogRecorder;
using velmora::testing::make_file;
using velmora::testing::ScratchMachine;

void make_file_at(const std::string& path, int64_t seconds) {
    make_file(path);
    ASSERT_TRUE(platform::set_modified_time(path, {seconds, 0}).ok()) << path;
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : platform::list_directory(dir).value_or({})) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PruneOldLogs, KeepsTheFiveNewestLogFilesAndNothingElseIsTouched) {
    ScratchMachine m;
    std::string dir = m.path("logs");
    const int64_t base = 1700000000;
    for (int i = 0; i < 7; ++i)  // crash_0 is the oldest
        make_file_at(dir + "\\crash_2025-03-0" + std::to_string(i + 1) + "_10-00-00.log", base + i * 100);
    for (int i = 0; i < 3; ++i)
        make_file_at(dir + "\\session_2020-01-0" + std::to_string(i + 1) + "_10-00-00", base - 1000);
    make_file_at(dir + "\\clean_2020-01-01_10-00-00.json", base - 1000);
    make_file_at(dir + "\\UPPER.LOG", base - 5000);           // upper-case extension: not a candidate
    make_file_at(dir + "\\.log", base - 5000);                // no extension at all
    make_file_at(dir + "\\old.log\\inside.txt", base);        // a folder named like a log file
    make_file_at(dir + "\\crash_old.log\\inside.txt", base);  // a folder named like a report
    ASSERT_TRUE(platform::set_modified_time(dir + "\\old.log", {base - 4000, 0}).ok());
    ASSERT_TRUE(platform::set_modified_time(dir + "\\crash_old.log", {base - 4000, 0}).ok());

    LogRecorder log;
    ASSERT_TRUE(prune_old_logs(dir).ok());

    std::vector<std::string> expected = {
        ".log",
        "UPPER.LOG",
        "clean_2020-01-01_10-00-00.json",
        "crash_2025-03-03_10-00-00.log",
        "crash_2025-03-04_10-00-00.log",
        "crash_2025-03-05_10-00-00.log",
        "crash_2025-03-06_10-00-00.log",
        "crash_2025-03-07_10-00-00.log",
        "crash_old.log",
        "old.log",
        "session_2020-01-01_10-00-00",
        "session_2020-01-02_10-00-00",
        "session_2020-01-03_10-00-00",
    };
    EXPECT_EQ(names_in(dir), expected);

    // Only plain files are candidates: folders are never tried.
    EXPECT_TRUE(log.lines().empty());
}

// Only the program's own reports go: a link among them is never followed or counted, a report
// name that is a second name of someone else's file is left (WARN), and a log folder that is a
// link is not pruned at all. The other files stay as they were.
TEST(PruneOldLogs, NeverDeletesAnotherFileThroughALinkOrASecondName) {
    ScratchMachine m;
    const std::string dir = m.path("logs");
    const std::string foreign = m.path("alice\\Documents");
    const int64_t base = 1700000000;
    for (int i = 0; i < 7; ++i)
        make_file_at(foreign + "\\crash_2020-01-0" + std::to_string(i + 1) + "_10-00-00.log",
                     base - 9000 + i);
    for (int i = 0; i < 6; ++i)
        make_file_at(dir + "\\crash_2025-03-0" + std::to_string(i + 1) + "_10-00-00.log", base + i * 100);
    const std::string before = velmora::testing::snapshot_of(foreign);
    const bool linked =
        velmora::testing::make_link(dir + "\\crash_link.log", foreign + "\\crash_2020-01-01_10-00-00.log");
    const bool hard = velmora::testing::make_hard_link(dir + "\\crash_hard.log",
                                                       foreign + "\\crash_2020-01-02_10-00-00.log");
    if (!linked && !hard) GTEST_SKIP() << "this lane cannot make links";

    LogRecorder log;
    ASSERT_TRUE(prune_old_logs(dir).ok());
    auto names = names_in(dir);
    EXPECT_FALSE(std::count(names.begin(), names.end(), "crash_2025-03-01_10-00-00.log"));
    EXPECT_EQ(std::count(names.begin(), names.end(), "crash_link.log"), linked ? 1 : 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "crash_hard.log"), hard ? 1 : 0);
    EXPECT_EQ(velmora::testing::snapshot_of(foreign), before);

    // The folder itself a link to someone else's: nothing there is touched.
    const std::string linked_dir = m.path("logs2");
    if (velmora::testing::make_link(linked_dir, foreign)) {
        auto r = prune_old_logs(linked_dir);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(velmora::testing::snapshot_of(foreign), before);
    }
}

TEST(PruneOldLogs, FiveOrFewerStayAndEqualTimesKeepListingOrder) {
    ScratchMachine m;
    std::string dir = m.path("logs");
    for (int i = 0; i < 5; ++i) make_file_at(dir + "\\crash_" + std::to_string(i) + ".log", 1700000000 + i);
    ASSERT_TRUE(prune_old_logs(dir).ok());
    EXPECT_EQ(names_in(dir).size(), 5u);

    // A sixth file with the oldest time of all, shared with crash_0: the later-listed one goes.
    make_file_at(dir + "\\crash_x.log", 1700000000);
    std::vector<std::string> tied;
    auto listing = platform::list_directory(dir);  // kept alive for the loop
    ASSERT_TRUE(listing.ok());
    for (const auto& e : *listing) {
        if (e.name == "crash_0.log" || e.name == "crash_x.log") tied.push_back(e.name);
    }
    ASSERT_EQ(tied.size(), 2u);
    ASSERT_TRUE(prune_old_logs(dir).ok());
    auto names = names_in(dir);
    EXPECT_EQ(names.size(), 5u);
    EXPECT_TRUE(std::count(names.begin(), names.end(), tied[0]));
    EXPECT_FALSE(std::count(names.begin(), names.end(), tied[1]));
}

TEST(PruneOldLogs, AMissingFolderIsAnError) {
    ScratchMachine m;
    auto r = prune_old_logs(m.path("nope"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "无法读取日志目录: " + m.path("nope"));
    EXPECT_FALSE(r.error().causes().empty());
}

}  // namespace
}  // namespace velmora::services::crash_reporter
