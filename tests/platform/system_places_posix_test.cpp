// The simulated machine's system folders: machine.json names them, the process environment never
// does, and a known folder Windows names on another drive is no place of the system drive.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/process.h"
#include "platform/system_places.h"
#include "support/scoped_env.h"
#include "support/scratch_machine.h"

namespace velmora::platform {
namespace {

void write_machine(const std::string& json) {
    std::ofstream(std::string(std::getenv("VELMORA_SIM_ROOT")) + "/machine.json") << json;
}

TEST(SystemPlaces, FromMachineJsonNeverFromTheEnvironment) {
    testing::ScratchMachine machine;
    testing::ScopedEnv env;
    // What a standard user can set for the programs they start.
    for (const char* name : {"SystemRoot", "windir", "ProgramData", "ProgramFiles", "ProgramFiles(x86)"})
        env.set(name, "C:\\Users\\u\\fake");
    env.set("SystemDrive", "E:");

    const struct {
        const char* machine_json;
        const char* windows;
        const char* drive;
        const char* program_data;
        const char* program_files;
        const char* program_files_x86;
    } rows[] = {
        {"{}", "C:\\Windows", "C:", "C:\\ProgramData", "C:\\Program Files", "C:\\Program Files (x86)"},
        {R"({"system_folders": {"windows": "d:/Win/", "program_files": "D:\\Apps"}})", "d:\\Win", "D:", "",
         "D:\\Apps", ""},
        {R"({"system_folders": {"program_data": "E:\\ProgramData", "program_files_x86": "C:\\x86\\"}})",
         "C:\\Windows", "C:", "", "C:\\Program Files", "C:\\x86"},
        {R"({"system_folders": {"program_data": "ProgramData", "program_files": "C:\\"}})", "C:\\Windows",
         "C:", "", "", "C:\\Program Files (x86)"},
    };
    for (const auto& row : rows) {
        write_machine(row.machine_json);
        auto places = system_places();
        ASSERT_TRUE(places.ok()) << row.machine_json << ": " << places.error().full_text();
        EXPECT_EQ(places->windows, row.windows) << row.machine_json;
        EXPECT_EQ(places->system_drive, row.drive) << row.machine_json;
        EXPECT_EQ(places->program_data, row.program_data) << row.machine_json;
        EXPECT_EQ(places->program_files, row.program_files) << row.machine_json;
        EXPECT_EQ(places->program_files_x86, row.program_files_x86) << row.machine_json;
        EXPECT_TRUE(is_system_drive_letter(std::string(row.drive))) << row.machine_json;
        EXPECT_FALSE(is_system_drive_letter("E:")) << row.machine_json;
        EXPECT_EQ(*system_directory(), std::string(row.windows) + "\\System32") << row.machine_json;
    }
    EXPECT_FALSE(is_system_drive_letter("C:\\"));
}

TEST(SystemPlaces, AWindowsFolderThatIsNoFolderOnADriveIsAnError) {
    testing::ScratchMachine machine;
    for (const char* json :
         {R"({"system_folders": {"windows": "Windows"}})", R"({"system_folders": {"windows": "C:\\"}})",
          R"({"system_folders": {"windows": ""}})",
          R"({"system_folders": {"windows": "C:\\a\\..\\Windows"}})", R"({"system_folders": {"windows": 7}})",
          R"({"system_folders": []})"}) {
        write_machine(json);
        EXPECT_FALSE(system_places().ok()) << json;
        EXPECT_FALSE(is_system_drive_letter("C:")) << json;
    }
}

}  // namespace
}  // namespace velmora::platform
