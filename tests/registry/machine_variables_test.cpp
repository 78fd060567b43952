// The machine's own variables for HKLM texts: from the Windows folder and the machine-wide
// registry, never from the environment of the user who started the program. Both lanes: the
// Linux lane reads a fixture hive, the Windows lane Wine's own registry.
#include "engine/safety/machine_variables.h"

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/registry_fixture.h"
#include "support/scoped_env.h"
#include "support/scratch_machine.h"
#include "utils/unicode_lower.h"

namespace velmora::engine {
namespace {

std::string fixture(const std::string& file) {
    std::string dir = VELMORA_TEST_FIXTURES;
    char sep = dir.find('\\') != std::string::npos ? '\\' : '/';
    return dir + sep + "registry" + sep + file;
}

std::string lower(std::optional<std::string> text) {
    return text ? utils::to_lower_ascii(*text) : "<none>";
}

TEST(MachineVariables, ExpandsOnlyWhatTheTableHolds) {
    const MachineVariables vars({{"SystemRoot", "C:\\Windows"}, {"ProgramFiles", "C:\\Program Files"}});
    struct Case {
        const char* text;
        std::optional<std::string> expanded;
    } cases[] = {
        {"%ProgramFiles%\\App", "C:\\Program Files\\App"},
        {"%PROGRAMFILES%\\App", "C:\\Program Files\\App"},  // names without regard to case
        {"%SystemRoot%\\%ProgramFiles%", "C:\\Windows\\C:\\Program Files"},
        {"C:\\100%% sure\\50%", "C:\\100%% sure\\50%"},  // "%%" and a lone "%" stay
        {"no variables", "no variables"},
        {"", ""},
        {"%USERPROFILE%\\App", std::nullopt},  // a variable the machine does not define
        {"%ProgramFiles%\\%LOCALAPPDATA%", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(vars.expand(c.text), c.expanded) << c.text;
}

TEST(MachineVariables, TheTableComesFromTheMachineNotTheUser) {
    testing::ScratchMachine machine;
    testing::ScopedEnv env;
    for (const char* name : {"ProgramFiles", "ProgramData", "windir", "SystemRoot", "PUBLIC", "ComSpec"})
        env.set(name, "D:\\Users Own");
#ifndef _WIN32
    testing::RegistryFixture hive(fixture("machine-variables.reg"), platform::RegistryRoot::LocalMachine, {});
    ASSERT_EQ(hive.error(), "");
#endif
    const MachineVariables vars = MachineVariables::read();
    auto windows = platform::windows_directory();
    ASSERT_TRUE(windows.ok());
    EXPECT_EQ(vars.value("SystemRoot"), *windows);
    EXPECT_EQ(vars.value("windir"), *windows);
    EXPECT_EQ(vars.value("SystemDrive"), windows->substr(0, 2));
    EXPECT_EQ(lower(vars.value("ProgramFiles")), "c:\\program files");
    EXPECT_EQ(lower(vars.value("ProgramW6432")), "c:\\program files");
    EXPECT_EQ(lower(vars.value("ProgramFiles(x86)")), "c:\\program files (x86)");
    EXPECT_EQ(lower(vars.value("CommonProgramFiles")), "c:\\program files\\common files");
    EXPECT_EQ(lower(vars.value("ProgramData")), "c:\\programdata");
    EXPECT_EQ(lower(vars.value("ALLUSERSPROFILE")), "c:\\programdata");
    EXPECT_EQ(lower(vars.value("PUBLIC")), "c:\\users\\public");
    EXPECT_EQ(lower(vars.value("ComSpec")), lower(*windows + "\\system32\\cmd.exe"));
#ifndef _WIN32
    // The whole table in its order: the Environment key adds what is not taken yet, each text
    // expanded once against the table so far; what cannot be expanded, or is empty, is left out.
    const std::vector<MachineVariables::Entry> expected = {
        {"SystemRoot", "C:\\Windows"},
        {"windir", "C:\\Windows"},
        {"SystemDrive", "C:"},
        {"ProgramFiles", "C:\\Program Files"},
        {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
        {"ProgramW6432", "C:\\Program Files"},
        {"CommonProgramFiles", "C:\\Program Files\\Common Files"},
        {"CommonProgramFiles(x86)", "C:\\Program Files (x86)\\Common Files"},
        {"ProgramData", "C:\\ProgramData"},
        {"ALLUSERSPROFILE", "C:\\ProgramData"},
        {"PUBLIC", "C:\\Users\\Public"},
        {"ComSpec", "C:\\Windows\\system32\\cmd.exe"},
        {"OS", "Windows_NT"},
        {"TEMP", "C:\\Windows\\TEMP"},
        {"Later", "C:\\Windows\\system32\\cmd.exe"},
    };
    EXPECT_EQ(vars.entries(), expected);
#endif
}

}  // namespace
}  // namespace velmora::engine
