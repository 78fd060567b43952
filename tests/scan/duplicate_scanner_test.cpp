// The duplicate-file scanner on a fixture profile (both lanes): what makes two files one group,
// which copy is kept, the excluded folders and depth, the budgets and the whole-content check.
#include "engine/scan/duplicate_scanner.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/file_system.h"
#include "scanner_run_support.h"
#include "support/event_recorder.h"
#include "support/fixture_index.h"
#include "support/scoped_env.h"
#include "support/scratch_machine.h"

namespace velmora::engine {
namespace {

constexpr size_t kMiB = 1'048'576;

// Content of `size` bytes made from `seed`; `middle` changes one byte in the middle only.
std::string content(size_t size, char seed, char middle = 0) {
    std::string s(size, seed);
    for (size_t i = 0; i < size; i += 97) s[i] = static_cast<char>(seed + i % 7);
    if (middle) s[size / 2] = middle;
    return s;
}

// A monotonic clock that moves `step` each time it is read.
class SteppingClock final : public utils::MonoClock {
public:
    explicit SteppingClock(duration step) : step_(step) {}
    time_point now() const override { return time_point{} + step_ * calls_++; }

private:
    duration step_;
    mutable int64_t calls_ = 0;
};

class DuplicateProfile : public ::testing::Test {
protected:
    void SetUp() override {
        profile_ = machine_.path("profile");
        ASSERT_TRUE(platform::create_directories(profile_).ok());
        env_.set("USERPROFILE", profile_);
    }
    std::string at(const std::string& relative) const { return profile_ + "\\" + relative; }
    void put(const std::string& relative, const std::string& bytes) {
        testing::make_file(at(relative), bytes);
    }

    // Item path -> the kept copy its description names.
    std::map<std::string, std::string> pairs(const ScanCategory& c) const {
        std::map<std::string, std::string> out;
        for (const auto& item : c.items) {
            const std::string prefix = "重复文件（与 ";
            EXPECT_TRUE(item.description.starts_with(prefix)) << item.description;
            out[item.path.substr(profile_.size() + 1)] = item.description.substr(
                prefix.size() + profile_.size() + 1, item.description.size() - prefix.size() -
                                                         profile_.size() - 1 - std::string(" 相同）").size());
        }
        return out;
    }

    testing::ScratchMachine machine_;
    testing::ScopedEnv env_;
    std::string profile_;
};

TEST_F(DuplicateProfile, WhatMakesAGroupOnBothRoads) {
    const std::string two = content(2 * kMiB, 'a');
    put("Documents\\a.bin", two);
    put("Documents\\copies\\a-copy.bin", two);
    // Equal size and both ends, different middle: not one file twice.
    put("Documents\\disk1.img", content(3 * kMiB, 'm', 'X'));
    put("Documents\\disk2.img", content(3 * kMiB, 'm', 'Y'));
    put("Documents\\disk1-again.img", content(3 * kMiB, 'm', 'X'));  // splits off with disk1
    // The 1 MiB boundary.
    put("small\\under1", content(kMiB - 1, 'u'));
    put("small\\under2", content(kMiB - 1, 'u'));
    put("small\\at1", content(kMiB, 'v'));
    put("small\\at2", content(kMiB, 'v'));
    // Excluded folders at any depth, including per-user programs under AppData.
    const std::string ex = content(kMiB + 10, 'e');
    put("Code\\node_modules\\pkg\\x.bin", ex);
    put("ProgramData\\y.bin", ex);
    put("AppData\\Local\\Programs\\app\\z.bin", ex);
    put("Code\\proj\\.git\\objects\\w.bin", ex);
    // Depth: six levels below the profile is searched, seven is not.
    const std::string deep = content(kMiB + 20, 'd');
    put("1\\2\\3\\4\\5\\six.bin", deep);
    put("1\\2\\3\\4\\5\\6\\seven.bin", deep);
    put("six-copy.bin", deep);

    const std::map<std::string, std::string> want = {
        {"Documents\\copies\\a-copy.bin", "Documents\\a.bin"},
        {"Documents\\disk1-again.img", "Documents\\disk1.img"},
        {"small\\at2", "small\\at1"},
        {"1\\2\\3\\4\\5\\six.bin", "six-copy.bin"},
    };

    testing::LogRecorder log;
    DuplicateFileScanner walker;
    auto walked = testing::run_scanner(walker);
    EXPECT_EQ(pairs(walked.category), want);
    EXPECT_TRUE(log.contains("DuplicateFileScanner: 全卷索引不可用，回退目录遍历"));
    EXPECT_TRUE(log.contains("（索引快路径=false)"));

    const ScanCategory& c = walked.category;
    EXPECT_EQ(c.id, "duplicate_files");
    EXPECT_EQ(c.name, "重复文件");
    EXPECT_EQ(c.icon, "duplicate");
    EXPECT_EQ(c.description, "用户目录中内容相同的重复文件，可安全清理副本");
    ASSERT_EQ(c.items.size(), 4u);
    EXPECT_EQ(c.items[1], (ScanItem{at("Documents\\copies\\a-copy.bin"), 2 * kMiB, "medium", "duplicate-file",
                                    "重复文件（与 " + at("Documents\\a.bin") + " 相同）", std::nullopt, false,
                                    at("Documents\\a.bin")}));
    EXPECT_EQ(c.total_bytes, 3 * kMiB + 2 * kMiB + kMiB + kMiB + 20);
    ASSERT_FALSE(walked.progress.empty());
    EXPECT_EQ(walked.progress.back(),
              (ScanProgressEvent{"duplicate", "sid", 100.0, "", 4, c.total_bytes, "重复文件扫描完成", true}));

    // The index road over the same files gives the same answer.
    testing::LogRecorder index_log;
    DuplicateFileScanner indexed;
    indexed.set_volume_index(
        std::make_shared<platform::VolumeIndex>(testing::index_of_folder(profile_, true)));
    EXPECT_EQ(testing::run_scanner(indexed).category.items, c.items);
    EXPECT_TRUE(index_log.contains("（索引快路径=true)"));
}

TEST_F(DuplicateProfile, DepthOnTheIndexRoadWhereLowerCaseIsLonger) {
    // "İ" lower-cases to "i" and a combining dot: one byte longer in UTF-8.
    for (const char* name : {"\xC4\xB0smail", "\xC4\xB0\xC4\xB0\xC4\xB0"}) {
        profile_ = machine_.path(name);
        ASSERT_TRUE(platform::create_directories(profile_).ok());
        env_.set("USERPROFILE", profile_);
        const std::string deep = content(kMiB + 20, 'd');
        put("1\\2\\3\\4\\5\\six.bin", deep);
        put("1\\2\\3\\4\\5\\6\\seven.bin", deep);
        put("six-copy.bin", deep);
        DuplicateFileScanner indexed;
        indexed.set_volume_index(
            std::make_shared<platform::VolumeIndex>(testing::index_of_folder(profile_, true)));
        const std::map<std::string, std::string> want = {{"1\\2\\3\\4\\5\\six.bin", "six-copy.bin"}};
        EXPECT_EQ(pairs(testing::run_scanner(indexed).category), want) << name;
    }
}

TEST_F(DuplicateProfile, GroupCapsAndTheKeptCopy) {
    // 250 copies of one file: 200 are keyed, one is kept, 199 listed.
    const std::string same = content(kMiB, 's');
    for (int i = 0; i < 250; ++i) put("many\\copy" + std::to_string(1000 + i) + ".bin", same);
    DuplicateFileScanner scanner;
    auto c = testing::run_scanner(scanner).category;
    ASSERT_EQ(c.items.size(), 199u);
    EXPECT_EQ(pairs(c).begin()->second, "many\\copy1000.bin");  // shortest path, first of equals
}

TEST_F(DuplicateProfile, AFileChangedAfterItWasKeyedIsNotConfirmed) {
    const std::string bytes = content(2 * kMiB, 'c');
    put("a.bin", bytes);
    put("b.bin", bytes);
    put("c.bin", bytes);
    std::vector<duplicates::SizeGroup> found = {{2 * kMiB, {at("a.bin"), at("b.bin"), at("c.bin")}}};
    utils::ManualClock clock;
    const duplicates::Budget budget(clock);
    auto keyed = duplicates::key_stage(duplicates::candidate_groups(found), budget);
    ASSERT_EQ(keyed.groups.size(), 1u);
    ASSERT_EQ(keyed.groups[0].size(), 3u);

    put("b.bin", content(2 * kMiB, 'c', 'Z'));  // the middle changes; the ends and the size do not
    auto confirmed = duplicates::confirm_stage(keyed.groups, budget);
    ASSERT_EQ(confirmed.size(), 1u);
    ASSERT_EQ(confirmed[0].size(), 2u);
    EXPECT_EQ(confirmed[0][0].names, std::vector<std::string>{at("a.bin")});
    EXPECT_EQ(confirmed[0][1].names, std::vector<std::string>{at("c.bin")});

    put("c.bin", "shorter now");  // a changed length is not confirmed either
    EXPECT_TRUE(duplicates::confirm_stage(keyed.groups, budget).empty());
}

TEST_F(DuplicateProfile, TheTimeBudgetEndsKeysAndConfirmationAlike) {
    const std::string same = content(kMiB, 't');
    for (int i = 0; i < 30; ++i) put("t\\f" + std::to_string(10 + i), same);
    struct Case {
        std::chrono::milliseconds step;
        size_t items;
        bool key_warning;
        bool confirm_warning;
    };
    for (const Case& c : {Case{std::chrono::milliseconds(0), 29, false, false},
                          Case{std::chrono::milliseconds(1000), 0, true, true}}) {
        SteppingClock clock(c.step);
        ScanClock clocks;
        clocks.mono = &clock;
        testing::LogRecorder log;
        DuplicateFileScanner scanner(clocks);
        auto run = testing::run_scanner(scanner);
        EXPECT_EQ(run.category.items.size(), c.items) << c.step.count();
        EXPECT_EQ(log.contains(log::Level::Warn,
                               "DuplicateFileScanner: 达到哈希预算上限（时间 20s / 文件 3000 "
                               "个），提前收敛（大文件组已优先处理）"),
                  c.key_warning);
        EXPECT_EQ(log.contains(log::Level::Warn, "未经确认，不予报告"), c.confirm_warning);
    }
}

TEST_F(DuplicateProfile, OnlyTheSystemDriveWithAProfile) {
    ScanConfig other;
    other.target_drive = "D:";
    DuplicateFileScanner scanner;
    auto run = testing::run_scanner(scanner, other);
    EXPECT_EQ(run.category.description, "重复文件检测（仅C盘模式启用）");
    ASSERT_EQ(run.progress.size(), 1u);
    EXPECT_TRUE(run.progress[0].is_complete);

    env_.set("USERPROFILE", "");
    testing::LogRecorder log;
    run = testing::run_scanner(scanner);
    EXPECT_EQ(run.category.description, "重复文件检测");
    EXPECT_TRUE(run.category.items.empty());
    EXPECT_TRUE(log.contains(log::Level::Warn, "DuplicateFileScanner: USERPROFILE 未设置，跳过扫描"));
}

}  // namespace
}  // namespace velmora::engine
