// Directory space on the simulated machine: sizes against `find -printf '%s'` sums, a linked
// folder left out, and a profile on another drive walked although an index is held.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "engine/scan/dir_space_scanner.h"
#include "platform/file_system.h"
#include "scanner_run_support.h"
#include "support/fixture_index.h"
#include "support/scoped_env.h"
#include "support/scratch_machine.h"

namespace velmora::engine {
namespace {

uint64_t find_sum(const std::string& windows_folder) {
    uint64_t total = 0;
    for (const auto& line :
         testing::shell_lines("find -P '" + testing::host_path(windows_folder) + "' -type f -printf '%s\\n'"))
        total += std::stoull(line);
    return total;
}

TEST(DirSpaceOracle, SizesMatchFindAndLinksAreLeftOut) {
    testing::ScratchMachine machine;
    testing::ScopedEnv env;
    const std::string root = std::getenv("VELMORA_SIM_ROOT");
    for (const std::string profile : {std::string("C:\\Users\\amy"), std::string("D:\\Users\\amy")}) {
        if (profile[0] == 'D') ASSERT_EQ(::mkdir((root + "/D").c_str(), 0777), 0);
        env.set("USERPROFILE", profile);
        testing::sparse_file(profile + "\\Videos\\film.mkv", 3'000'000'000);
        testing::make_file(profile + "\\Documents\\a\\b\\c.txt", std::string(1234, 'c'));
        testing::make_file(profile + "\\Documents\\d.txt", std::string(55, 'd'));
        testing::make_file(profile + "\\Music\\m.mp3", std::string(777, 'm'));
        // A linked folder inside a measured one is not counted; a linked top folder not listed.
        ASSERT_EQ(::symlink(testing::host_path(profile + "\\Videos").c_str(),
                            testing::host_path(profile + "\\Documents\\videos-link").c_str()),
                  0);
        ASSERT_EQ(::symlink(testing::host_path(profile + "\\Videos").c_str(),
                            testing::host_path(profile + "\\Redirected").c_str()),
                  0);

        DirSpaceScanner scanner;
        // An index of C: only; for the profile on D: it must not be used.
        scanner.set_volume_index(
            std::make_shared<platform::VolumeIndex>(testing::index_of_folder("C:\\Users\\amy", true)));
        auto run = testing::run_scanner(scanner);
        std::map<std::string, uint64_t> got, want;
        for (const auto& item : run.category.items) got[item.path] = item.size_bytes;
        for (const char* name : {"Videos", "Documents", "Music"})
            want[profile + "\\" + name] = find_sum(profile + "\\" + name);
        EXPECT_EQ(got, want) << profile;
        EXPECT_EQ(want[profile + "\\Videos"], 3'000'000'000u);
    }
}

}  // namespace
}  // namespace velmora::engine
