// The duplicate-file scanner against jdupes on the same profile, hard links, and the walk's
// file limit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

#include "engine/scan/duplicate_scanner.h"
#include "platform/file_system.h"
#include "scanner_run_support.h"
#include "support/event_recorder.h"
#include "support/scoped_env.h"
#include "support/scratch_machine.h"

namespace velmora::engine {
namespace {

constexpr size_t kMiB = 1'048'576;

std::string content(size_t size, char seed, char middle = 0) {
    std::string s(size, seed);
    for (size_t i = 0; i < size; i += 101) s[i] = static_cast<char>(seed + i % 5);
    if (middle) s[size / 2] = middle;
    return s;
}

std::string identity_of(const std::string& host) {
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) return "?" + host;
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

using IdentityGroups = std::set<std::set<std::string>>;

class DuplicateOracle : public ::testing::Test {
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
    void link(const std::string& from, const std::string& to) {
        ASSERT_TRUE(platform::create_directories(testing::parent_of(at(to))).ok());
        ASSERT_EQ(::link(testing::host_path(at(from)).c_str(), testing::host_path(at(to)).c_str()), 0) << to;
    }

    // Our groups as sets of file identities: each kept copy with its listed copies.
    IdentityGroups ours(const ScanCategory& c) const {
        std::map<std::string, std::set<std::string>> by_kept;
        for (const auto& item : c.items) {
            const std::string prefix = "重复文件（与 ";
            const std::string kept = item.description.substr(
                prefix.size(), item.description.size() - prefix.size() - std::string(" 相同）").size());
            by_kept[kept].insert(identity_of(testing::host_path(kept)));
            by_kept[kept].insert(identity_of(testing::host_path(item.path)));
        }
        IdentityGroups out;
        for (auto& [kept, ids] : by_kept) out.insert(ids);
        return out;
    }

    // jdupes' groups, kept to the files the scanner looks at: at least 1 MiB, at most six
    // levels below the profile, no excluded folder on the way; groups of one file dropped.
    IdentityGroups jdupes() const {
        const std::string host = testing::host_path(profile_);
        static const std::set<std::string> kExcluded = {
            "windows",     "program files", "program files (x86)",
            "programdata", "$recycle.bin",  "system volume information",
            ".git",        "node_modules",  ".cargo",
            ".rustup",     "appdata"};
        IdentityGroups out;
        std::set<std::string> group;
        auto flush = [&] {
            if (group.size() >= 2) out.insert(group);
            group.clear();
        };
        for (const auto& line : testing::shell_lines("jdupes -r -q '" + host + "'")) {
            if (line.empty()) {
                flush();
                continue;
            }
            struct stat st;
            if (::stat(line.c_str(), &st) != 0 || static_cast<size_t>(st.st_size) < kMiB) continue;
            const std::string rel = line.substr(host.size() + 1);
            if (std::count(rel.begin(), rel.end(), '/') > 5) continue;
            bool excluded = false;
            size_t start = 0;
            while (start < rel.size()) {
                size_t end = rel.find('/', start);
                if (end == std::string::npos) end = rel.size();
                std::string part = rel.substr(start, end - start);
                std::transform(part.begin(), part.end(), part.begin(),
                               [](unsigned char ch) { return std::tolower(ch); });
                if (end < rel.size() && kExcluded.count(part)) excluded = true;
                start = end + 1;
            }
            if (!excluded) group.insert(identity_of(line));
        }
        flush();
        return out;
    }

    testing::ScratchMachine machine_;
    testing::ScopedEnv env_;
    std::string profile_;
};

TEST_F(DuplicateOracle, GroupsAreJdupesGroupsAsFileIdentities) {
    put("Documents\\report.pdf", content(2 * kMiB, 'r'));
    put("Backup\\2024\\report.pdf", content(2 * kMiB, 'r'));
    put("Backup\\2025\\report (1).pdf", content(2 * kMiB, 'r'));
    put("Videos\\disk-a.img", content(3 * kMiB, 'i', 'A'));  // decoy: ends agree, middle does not
    put("Videos\\disk-b.img", content(3 * kMiB, 'i', 'B'));
    put("Music\\song.flac", content(kMiB + 7, 's'));
    // A hard-linked file with a third copy: the copy is listed, the linked file kept.
    link("Music\\song.flac", "Music\\Favourites\\song.flac");
    put("Downloads\\song.flac", content(kMiB + 7, 's'));
    put("1\\2\\3\\4\\5\\six.bin", content(kMiB + 9, 'x'));
    put("six.bin", content(kMiB + 9, 'x'));
    put("1\\2\\3\\4\\5\\6\\seven.bin", content(kMiB + 9, 'x'));
    put("Code\\node_modules\\a.bin", content(kMiB + 3, 'n'));
    put("Code\\b.bin", content(kMiB + 3, 'n'));
    put("tiny1", content(kMiB - 1, 't'));
    put("tiny2", content(kMiB - 1, 't'));

    DuplicateFileScanner scanner;
    auto c = testing::run_scanner(scanner).category;
    const IdentityGroups want = jdupes();
    EXPECT_EQ(ours(c), want);
    EXPECT_EQ(want.size(), 3u);  // report, song, six
    std::set<std::string> listed;
    for (const auto& item : c.items) listed.insert(item.path);
    EXPECT_EQ(listed,
              (std::set<std::string>{at("Backup\\2024\\report.pdf"), at("Backup\\2025\\report (1).pdf"),
                                     at("Downloads\\song.flac"), at("1\\2\\3\\4\\5\\six.bin")}));
}

TEST_F(DuplicateOracle, NamesOfOneFileAreNeverListed) {
    // A hard-link pair alone is one file: nothing to free.
    put("a\\pair.bin", content(2 * kMiB, 'p'));
    link("a\\pair.bin", "b\\pair-link.bin");
    // A file whose second name lies outside the profile counts as linked and is kept.
    put("shared.bin", content(2 * kMiB, 'q'));
    ASSERT_TRUE(platform::create_directories("C:\\elsewhere").ok());
    ASSERT_EQ(::link(testing::host_path(at("shared.bin")).c_str(),
                     testing::host_path("C:\\elsewhere\\shared.bin").c_str()),
              0);
    put("z\\longer-name-copy.bin", content(2 * kMiB, 'q'));
    put("s.bin", content(2 * kMiB, 'q'));

    DuplicateFileScanner scanner;
    auto c = testing::run_scanner(scanner).category;
    std::map<std::string, std::string> got;
    for (const auto& item : c.items) got[item.path] = item.description;
    const std::string kept = "重复文件（与 " + at("shared.bin") + " 相同）";
    EXPECT_EQ(got, (std::map<std::string, std::string>{{at("z\\longer-name-copy.bin"), kept},
                                                       {at("s.bin"), kept}}));
}

TEST_F(DuplicateOracle, BudgetsOfTheWalkTheKeysAndTheReport) {
    const std::string host = testing::host_path(profile_);
    // 101 groups of two: 100 are reported.
    for (int g = 0; g < 101; ++g) {
        const size_t size = kMiB + static_cast<size_t>(g);
        testing::sparse_file(at("groups\\g" + std::to_string(g) + "a"), size);
        testing::sparse_file(at("groups\\g" + std::to_string(g) + "b"), size);
    }
    testing::LogRecorder log;
    DuplicateFileScanner scanner;
    auto c = testing::run_scanner(scanner).category;
    EXPECT_EQ(c.items.size(), 100u);
    EXPECT_TRUE(
        log.contains(log::Level::Warn, "DuplicateFileScanner: 达到最大重复文件组数限制（100），停止"));
    testing::remove_tree(at("groups"));

    // 16 sizes of 200 files with distinct heads: the 3,001st key is not tried.
    for (int g = 0; g < 16; ++g) {
        for (int i = 0; i < 200; ++i) {
            const std::string path = at("keys\\k" + std::to_string(g) + "-" + std::to_string(1000 + i));
            testing::make_file(path, std::to_string(g) + "-" + std::to_string(i));
            ASSERT_EQ(::truncate(testing::host_path(path).c_str(), static_cast<off_t>(kMiB + g)), 0);
        }
    }
    testing::LogRecorder key_log;
    auto keyed = testing::run_scanner(scanner).category;
    EXPECT_TRUE(keyed.items.empty());
    EXPECT_TRUE(key_log.contains("[PERF] DuplicateFileScanner 阶段2哈希完成：3000 个文件"));
    EXPECT_TRUE(key_log.contains(log::Level::Warn,
                                 "DuplicateFileScanner: 达到哈希预算上限（时间 20s / 文件 3000 个）"));
    testing::remove_tree(at("keys"));

    // 50,000 files are walked: a pair after them in walk order is not seen.
    ASSERT_EQ(std::system(
                  ("mkdir -p '" + host + "/a-many' && cd '" + host + "/a-many' && seq 1 49999 | xargs touch")
                      .c_str()),
              0);
    put("b-pair\\one.bin", content(kMiB, 'o'));
    put("c-pair\\two.bin", content(kMiB, 'o'));
    testing::LogRecorder walk_log;
    auto walked = testing::run_scanner(scanner).category;
    EXPECT_TRUE(walked.items.empty());
    EXPECT_TRUE(walk_log.contains(log::Level::Warn,
                                  "DuplicateFileScanner: 达到最大扫描文件数限制（50000），停止遍历"));
    // One file fewer and both are seen.
    ASSERT_EQ(::unlink((host + "/a-many/1").c_str()), 0);
    EXPECT_EQ(testing::run_scanner(scanner).category.items.size(), 1u);
}

}  // namespace
}  // namespace velmora::engine
