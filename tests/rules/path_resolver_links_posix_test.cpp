// "**" and links on the simulated machine, where host symlinks stand for reparse points.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/file_system.h"
#include "support/scratch_machine.h"
#include "utils/path_resolver.h"

namespace velmora::utils {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

fs::path host_of_scratch() {
    return fs::path(::getenv("VELMORA_SIM_ROOT")) / "C" / "scratch";
}

TEST(RecursiveLinks, LinkCycleNeitherHangsNorIsEntered) {
    testing::ScratchMachine machine;
    const fs::path host = host_of_scratch();
    fs::create_directories(host / "tree" / "a" / "x");
    fs::create_directory_symlink(host / "tree", host / "tree" / "a" / "loop");  // a cycle
    fs::create_directory_symlink(host / "tree" / "a", host / "tree" / "alias");
    const std::string base = machine.path("tree");
    EXPECT_EQ(resolve_rule_path(base + "\\**\\x"), V{base + "\\a\\x"});
    EXPECT_EQ(resolve_rule_path(base + "\\**"), (V{base, base + "\\a", base + "\\a\\x"}));
    // A single "*" still follows a link to a folder, as a plain component would.
    EXPECT_EQ(resolve_rule_path(base + "\\*\\x"), (V{base + "\\a\\x", base + "\\alias\\x"}));
}

TEST(RecursiveLinks, DepthIsBounded) {
    testing::ScratchMachine machine;
    fs::path deep = host_of_scratch() / "deep";
    std::string windows = machine.path("deep");
    for (int i = 0; i < 70; ++i) {
        deep /= "d";
        windows += "\\d";
    }
    fs::create_directories(deep / "x");
    fs::create_directories(host_of_scratch() / "deep" / "d" / "x");
    const V found = resolve_rule_path(machine.path("deep") + "\\**\\x");
    ASSERT_EQ(found.size(), 1u);  // the near one; the one 70 levels down is beyond the bound
    EXPECT_EQ(found[0], machine.path("deep") + "\\d\\x");
}

}  // namespace
}  // namespace velmora::utils
