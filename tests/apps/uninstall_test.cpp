// Starting uninstallers in both lanes: the canned tool stands in for an application's uninstaller
// and records the arguments it was started with (Linux lane: the stand-in's start; Windows lane:
// CreateProcessW under Wine).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/command_context.h"
#include "commands/apps.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/launch.h"
#include "support/canned_tool.h"
#include "support/registry_fixture.h"

namespace velmora {
namespace {

constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

class QuietApp final : public app::AppHandle {
public:
    Status emit(std::string_view, const Json&) override { return ok_status(); }
};

// The command's answer: null, or the rejection message.
Json run_uninstall(const std::string& key_name, const std::string& source) {
    QuietApp app;
    Json out;
    Json args = Json::object();
    args["keyName"] = key_name;
    args["source"] = source;
    app::CommandContext ctx("uninstall_app", args, app::Responder([&](app::Answer a) {
                                out = a.ok ? a.value : Json{{"err", a.value}};
                            }),
                            app);
    commands::uninstall_app(ctx);
    return out;
}

// Writes a UTF-16 .reg file with the entries; returns the path the registry fixture reads.
std::string write_reg_file(const testing::ToolMachine& machine,
                           const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
    for (const auto& [key, command] : entries) {
        text += "[HKEY_LOCAL_MACHINE\\" + std::string(kUninstallKey) + "\\" + key + "]\r\n";
        text += "\"DisplayName\"=\"" + key + "\"\r\n";
        text += "\"UninstallString\"=\"" + testing::reg_quote(command) + "\"\r\n\r\n";
    }
    const std::string bytes = testing::reg_file_bytes(text);
    std::string windows_path;
    if (machine.host_root().empty()) {
        auto temp = platform::env_var("TEMP");
        windows_path = (temp ? *temp : std::string("C:\\windows\\temp")) + "\\velmora-uninstall-test.reg";
    } else {
        windows_path = "C:\\velmora-uninstall-test.reg";
    }
    EXPECT_TRUE(platform::write_file(windows_path, bytes));
    return machine.host_root().empty() ? windows_path : machine.host_root() + "/C/velmora-uninstall-test.reg";
}

std::vector<std::vector<std::string>> wait_for_runs(const std::string& tool, size_t count) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto runs = testing::canned_tool_runs(tool);
    while (runs.size() < count && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        runs = testing::canned_tool_runs(tool);
    }
    return runs;
}

TEST(StartProgram, TheProgramGetsExactlyItsArguments) {
    testing::ToolMachine machine;
    auto tool = testing::install_canned_tool("velmora uninst.exe", {});
    ASSERT_TRUE(tool) << tool.error().full_text();
    ASSERT_TRUE(platform::start_program(*tool, "/S --x \"a b\" C:\\a\\"));
    auto runs = wait_for_runs(*tool, 1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (std::vector<std::string>{"/S", "--x", "a b", "C:\\a\\"}));
    EXPECT_FALSE(platform::start_program("C:\\VelmoraGone\\u.exe", ""));
}

TEST(UninstallApp, TheUninstallerGetsExactlyItsArguments) {
    testing::ToolMachine machine;
    auto tool = testing::install_canned_tool("velmora uninst.exe", {});
    ASSERT_TRUE(tool) << tool.error().full_text();
    const std::string reg =
        write_reg_file(machine, {
                                    {"VelmoraUninstall-Quoted", "\"" + *tool + "\" /S --x \"a b\""},
                                    {"VelmoraUninstall-Unquoted", *tool + " /quiet"},
                                    {"VelmoraUninstall-Gone", "C:\\VelmoraGone\\u.exe /S"},
                                });
    const std::string base = std::string("HKLM\\") + kUninstallKey + "\\";
    testing::RegistryFixture hive(reg, platform::RegistryRoot::LocalMachine,
                                  {base + "VelmoraUninstall-Quoted", base + "VelmoraUninstall-Unquoted",
                                   base + "VelmoraUninstall-Gone"});
    ASSERT_EQ(hive.error(), "");

#ifdef _WIN32
    // Wine names the prefix's user as the owner of every file, with full access: the system folder
    // counts as changeable, so the uninstaller goes through the desktop shell's token, which
    // Wine, without a shell window, cannot give. Nothing starts.
    const Json refused = Json{{"err",
                               "启动卸载程序失败（Windows 错误: 0x80070490）。"
                               "可能原因：卸载程序缺失、权限不足或用户取消了 UAC 确认。"}};
    EXPECT_EQ(run_uninstall("VelmoraUninstall-Quoted", "HKLM64"), refused);
    EXPECT_EQ(run_uninstall("VelmoraUninstall-Unquoted", "HKLM64"), refused);
    const size_t started = 0;
#else
    EXPECT_EQ(run_uninstall("VelmoraUninstall-Quoted", "HKLM64"), Json(nullptr));
    auto runs = wait_for_runs(*tool, 1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (std::vector<std::string>{"/S", "--x", "a b"}));

    EXPECT_EQ(run_uninstall("VelmoraUninstall-Unquoted", "HKLM64"), Json(nullptr));
    runs = wait_for_runs(*tool, 2);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1], (std::vector<std::string>{"/quiet"}));
    const size_t started = 2;
#endif

    EXPECT_EQ(run_uninstall("VelmoraUninstall-Gone", "HKLM64"),
              (Json{{"err", "卸载程序不存在或已被删除：C:\\VelmoraGone\\u.exe"}}));
    EXPECT_EQ(run_uninstall("VelmoraUninstall-Quoted", "HKCU64"), (Json{{"err", "无效的应用来源标识"}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(testing::canned_tool_runs(*tool).size(), started);
}

}  // namespace
}  // namespace velmora
