// Rule path templates resolved on small fixture machines.
#include "utils/path_resolver.h"

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "scoped_env_support.h"
#include "support/scratch_machine.h"

namespace velmora::utils {
namespace {

using testing::make_file;
using V = std::vector<std::string>;

void make_dir(const std::string& path) {
    ASSERT_TRUE(platform::create_directories(path).ok()) << path;
}

TEST(ExpandEnvVars, Table) {
    testing::ScopedEnv env;
    env.set("VELMORA_T_LOCAL", "C:\\Users\\u\\AppData\\Local");
    env.set("VELMORA_T_NESTED", "%VELMORA_T_LOCAL%");
    env.unset("VELMORA_T_UNSET");
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"%VELMORA_T_LOCAL%\\Temp", "C:\\Users\\u\\AppData\\Local\\Temp"},
        {"%velmora_t_local%\\Temp", "C:\\Users\\u\\AppData\\Local\\Temp"},  // names ignore case
        {"%Velmora_T_Local%", "C:\\Users\\u\\AppData\\Local"},
        {"%VELMORA_T_UNSET%\\x", "%VELMORA_T_UNSET%\\x"},  // unset: placeholder kept
        {"a%%b", "a%b"},
        {"%%", "%"},
        {"100%", "100%"},                             // a lone "%" stays
        {"%VELMORA_T_LOCAL", "%VELMORA_T_LOCAL"},     // no partner
        {"%VELMORA_T_NESTED%", "%VELMORA_T_LOCAL%"},  // inserted values are not scanned again
        {"x%VELMORA_T_UNSET%%VELMORA_T_LOCAL%", "x%VELMORA_T_UNSET%C:\\Users\\u\\AppData\\Local"},
        {"", ""},
        {"C:\\plain", "C:\\plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(expand_env_vars(c.in), c.out) << c.in;
}

class ResolveRulePath : public ::testing::Test {
protected:
    void SetUp() override {
        local_ = machine_.path("Users\\u\\AppData\\Local");
        make_dir(local_);
        env_.set("LOCALAPPDATA", local_);
    }
    testing::ScratchMachine machine_;
    testing::ScopedEnv env_;
    std::string local_;
};

TEST_F(ResolveRulePath, PlainPathExistsOrNot) {
    EXPECT_EQ(resolve_rule_path("%LocalAppData%\\Temp"), V{});
    make_dir(local_ + "\\Temp");
    EXPECT_EQ(resolve_rule_path("%LocalAppData%\\Temp"), V{local_ + "\\Temp"});
    EXPECT_EQ(resolve_rule_path("%LOCALAPPDATA%\\Temp"), V{local_ + "\\Temp"});
    make_file(local_ + "\\file.txt");
    EXPECT_EQ(resolve_rule_path("%LOCALAPPDATA%\\file.txt"), V{local_ + "\\file.txt"});
    // A variable that is not set keeps its placeholder and finds nothing.
    testing::ScopedEnv more;
    more.unset("VELMORA_T_NOT_SET");
    EXPECT_EQ(resolve_rule_path("%VELMORA_T_NOT_SET%\\Temp"), V{});
    EXPECT_EQ(resolve_rule_path("%VELMORA_T_NOT_SET%\\*"), V{});
    EXPECT_EQ(resolve_rule_path(""), V{});
}

TEST_F(ResolveRulePath, ChromeProfilesSorted) {
    const std::string user_data = local_ + "\\Google\\Chrome\\User Data";
    for (const char* profile : {"Profile 2", "Default", "Profile 1"})
        make_dir(user_data + "\\" + profile + "\\Cache");
    make_dir(user_data + "\\System Profile");  // no Cache: contributes nothing
    make_file(user_data + "\\Local State");    // a file: not descended into
    EXPECT_EQ(resolve_rule_path("%LocalAppData%\\Google\\Chrome\\User Data\\*\\Cache"),
              (V{user_data + "\\Default\\Cache", user_data + "\\Profile 1\\Cache",
                 user_data + "\\Profile 2\\Cache"}));
}

TEST_F(ResolveRulePath, StarLastListsFilesAndFolders) {
    const std::string users = machine_.path("ProgramData\\Tencent\\QQPinyin\\users");
    make_dir(users + "\\111\\dict");
    make_dir(users + "\\222");
    EXPECT_EQ(resolve_rule_path(users + "\\*\\dict"), V{users + "\\111\\dict"});
    make_file(users + "\\notes.txt");
    EXPECT_EQ(resolve_rule_path(users + "\\*"), (V{users + "\\111", users + "\\222", users + "\\notes.txt"}));
}

TEST_F(ResolveRulePath, UpdaterNamesFoldAsciiCase) {
    for (const char* name : {"app-updater", "Other-UPDATER", "x-updater2", "@scope-updater", "plain"})
        make_dir(local_ + "\\" + name + "\\pending");
    EXPECT_EQ(resolve_rule_path("%LOCALAPPDATA%\\*-updater\\pending"),
              (V{local_ + "\\@scope-updater\\pending", local_ + "\\Other-UPDATER\\pending",
                 local_ + "\\app-updater\\pending"}));
    EXPECT_EQ(resolve_rule_path("%LOCALAPPDATA%\\@*-updater\\pending"),
              V{local_ + "\\@scope-updater\\pending"});
    EXPECT_EQ(resolve_rule_path("%LOCALAPPDATA%\\?lain\\pending"), V{local_ + "\\plain\\pending"});
}

TEST_F(ResolveRulePath, BasesThatYieldNothing) {
    make_file(local_ + "\\afile");
    EXPECT_EQ(resolve_rule_path("*\\x"), V{});  // wildcard in the first component
    EXPECT_EQ(resolve_rule_path("*"), V{});
    EXPECT_EQ(resolve_rule_path("C:*"), V{});                    // drive-relative: no base
    EXPECT_EQ(resolve_rule_path(local_ + "\\missing\\*"), V{});  // base missing
    EXPECT_EQ(resolve_rule_path(local_ + "\\afile\\*"), V{});    // base is a file
}

TEST_F(ResolveRulePath, BareDriveBaseMeansTheDriveRoot) {
    // "C:\*\marker": the part before the wildcard is "C:", which is the drive's root here.
    const std::string top = "C:\\velmora-rules-drive-test";
    make_file(top + "\\marker");
    const V found = resolve_rule_path("C:\\*\\marker");
    testing::remove_tree(top);
    EXPECT_NE(std::find(found.begin(), found.end(), top + "\\marker"), found.end());
}

TEST_F(ResolveRulePath, RecursiveComponent) {
    const std::string base = machine_.path("tree");
    make_dir(base + "\\a\\b\\target");
    make_dir(base + "\\target");
    make_dir(base + "\\c");
    make_file(base + "\\a\\target");       // a file named target counts as an entry of that name
    make_file(base + "\\a\\b\\file.txt");  // files are never listed by a trailing "**"
    EXPECT_EQ(
        resolve_rule_path(base + "\\**"),
        (V{base, base + "\\a", base + "\\a\\b", base + "\\a\\b\\target", base + "\\c", base + "\\target"}));
    EXPECT_EQ(resolve_rule_path(base + "\\**\\target"),
              (V{base + "\\a\\b\\target", base + "\\a\\target", base + "\\target"}));
    // The same path reached twice is listed once.
    EXPECT_EQ(resolve_rule_path(base + "\\**\\**\\target"),
              (V{base + "\\a\\b\\target", base + "\\a\\target", base + "\\target"}));
}

TEST_F(ResolveRulePath, EmptyComponentsAndForwardSlashes) {
    make_dir(local_ + "\\p\\q");
    const V found = resolve_rule_path("%LOCALAPPDATA%/p/*");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(platform::metadata(found[0]).ok());
    EXPECT_EQ(resolve_rule_path("%LOCALAPPDATA%\\p\\\\*").size(), 1u);
}

}  // namespace
}  // namespace velmora::utils
