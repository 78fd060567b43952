// Short (8.3) names: a target written with short names that lead into a protected folder passes
// every textual test but not its final path, and the file stays; a folder named by the short form
// of its own last component is that folder, and is cleaned.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

#include "clean_test_support.h"
#include "engine/clean/clean_executor.h"
#include "engine/safety/safety_guard.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "support/event_recorder.h"
#include "support/scratch_machine.h"
#include "utils/winpath.h"

namespace velmora::engine {
namespace {

std::wstring widen(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(const std::wstring& w) {
    int n =
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// The short form of a path (every component that has one), or none.
std::optional<std::string> short_form(const std::string& path) {
    wchar_t buf[MAX_PATH * 2];
    DWORD n = GetShortPathNameW(widen(path).c_str(), buf, MAX_PATH * 2);
    if (n == 0 || n >= MAX_PATH * 2) return std::nullopt;
    return narrow(std::wstring(buf, n));
}

// One target through the executor, without rules.
CleanRunOutput clean_one(const CleanTarget& target) {
    RuleEngine rules({}, "1", "");
    const SafetyGuard guard = SafetyGuard::create();
    auto recorder = std::make_shared<testing::EventRecorder>();
    utils::Throttle throttle(recorder);
    return run_clean_targets({target}, rules, guard, recorder, false, throttle);
}

TEST(CleanShortNames, AShortNameIntoAProtectedFolderIsRefused) {
    testing::ScratchMachine m;
    testing::EnvOverride env;
    // The scratch folder stands for the user's profile, so its Documents folder is protected.
    testing::set_user_environment(env, m.path("Profile Folder"));
    const std::string victim = m.path("Profile Folder\\Documents\\Long Project Name\\victim.txt");
    testing::make_file(victim, "victim");
    const auto found = short_form(victim);
    if (!found) GTEST_SKIP() << "no short name";
    const std::string short_path = *found;
    if (utils::winpath::normalize_for_compare(short_path).find("\\documents\\") != std::string::npos)
        GTEST_SKIP() << "the lane gives no short form for the protected folder: " << short_path;

    testing::FieldLogCapture log;
    CleanRunOutput out = clean_one({short_path, 6, "large_files", "large-file"});
    ASSERT_EQ(out.entries.size(), 1u);
    EXPECT_EQ(out.entries[0].result, CleanResult::Skipped) << short_path;
    EXPECT_EQ(out.entries[0].skip_reason, SkipReason::SystemProtected);
    EXPECT_EQ(platform::read_file(victim).value_or(""), "victim");
    auto blocked = log.with_message("安全校验阻止删除");
    ASSERT_EQ(blocked.size(), 1u);
    EXPECT_EQ(blocked[0].fields["reason"].rfind("路径经重解析点或短文件名指向受保护位置: ", 0), 0u)
        << blocked[0].fields["reason"];
}

// A temp folder named by the short form of its last component (a TEMP such as "...\\LONGTE~1")
// is the same folder: it is cleaned, not refused as leading elsewhere.
TEST(CleanShortNames, AWalkRootNamedByItsShortNameIsCleaned) {
    testing::ScratchMachine m;
    testing::EnvOverride env;
    testing::set_user_environment(env, m.path("Profile Folder"));
    const std::string temp_long = m.path("Profile Folder\\AppData\\Local\\Long Temporary Folder");
    const std::string old_file = temp_long + "\\old.tmp";
    testing::make_file(old_file, "old");
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(platform::now().time_since_epoch()).count();
    ASSERT_TRUE(platform::set_modified_time(old_file, platform::FileTime{now - 3 * 86400, 0}).ok());
    const auto found = short_form(temp_long);
    if (!found) GTEST_SKIP() << "no short name";
    const std::string& short_all = *found;
    const std::string last = short_all.substr(short_all.find_last_of('\\') + 1);
    if (last.find('~') == std::string::npos)
        GTEST_SKIP() << "no short form of the last component: " << short_all;
    const std::string temp_short = testing::parent_of(temp_long) + "\\" + last;
    env.set("TEMP", temp_short);

    testing::FieldLogCapture log;
    CleanRunOutput out = clean_one({temp_short, 3, "system_cleanup", "user-temp"});
    ASSERT_EQ(out.entries.size(), 1u);
    EXPECT_EQ(out.entries[0].result, CleanResult::Success) << temp_short;
    EXPECT_EQ(out.freed_bytes, 3u);
    EXPECT_FALSE(platform::exists(old_file));
    EXPECT_TRUE(platform::exists(temp_long));  // the temp folder itself stays
    EXPECT_TRUE(log.with_message("删除前复核发现路径指向其他位置，拒绝删除").empty());
}

}  // namespace
}  // namespace velmora::engine
