// The simulated machine's system folders, from machine.json's "system_folders" (see
// platform/system_places.h); never from the process environment.
#include "platform/posix/machine_json.h"
#include "platform/posix/sim_machine.h"
#include "platform/process.h"
#include "platform/system_places.h"

namespace velmora::platform {
namespace {

// The folder machine.json names under `key`, else `fallback` (also without a machine: the
// places are names, whether or not anything is there). A value that is not text is an error.
Result<std::string> system_folder(const char* key, const char* fallback) {
    if (!sim::machine_root()) return std::string(fallback);
    auto doc = sim::read_machine_json();
    if (!doc) return doc.error();
    if (!doc->contains("system_folders")) return std::string(fallback);
    const Json& folders = (*doc)["system_folders"];
    if (!folders.is_object()) return Error("machine.json: system_folders is not an object");
    if (!folders.contains(key)) return std::string(fallback);
    if (!folders[key].is_string())
        return Error(std::string("machine.json: system_folders.") + key + " is not text");
    return folders[key].get<std::string>();
}

}  // namespace

Result<std::string> windows_directory() {
    return system_folder("windows", "C:\\Windows");
}

Result<std::string> system_directory() {
    auto places = system_places();
    if (!places) return places.error();
    return places->windows + "\\System32";
}

Result<std::string> known_folder_path(KnownFolder folder) {
    switch (folder) {
        case KnownFolder::ProgramData: return system_folder("program_data", "C:\\ProgramData");
        case KnownFolder::ProgramFiles: return system_folder("program_files", "C:\\Program Files");
        case KnownFolder::ProgramFilesX86:
            return system_folder("program_files_x86", "C:\\Program Files (x86)");
    }
    return Error("unknown known folder");
}

}  // namespace velmora::platform
