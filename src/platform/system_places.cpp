#include "platform/system_places.h"

#include <optional>

#include "platform/process.h"
#include "utils/plain_path.h"
#include "utils/unicode_lower.h"
#include "utils/winpath.h"

namespace velmora::platform {
namespace {

// The plain form of a folder Windows named: "/" as "\", trailing separators dropped (a drive root
// keeps its own); none for anything but a plain absolute path on a drive.
std::optional<std::string> plain_folder(std::string_view path) {
    if (!utils::is_plain_windows_path(path)) return std::nullopt;
    std::string out = utils::winpath::to_backslashes(path);
    while (out.size() > 3 && out.back() == '\\') out.pop_back();
    return out;
}

// The drive of a plain path in upper case ("C:").
std::string drive_of(std::string_view plain) {
    std::string drive(plain.substr(0, 2));
    if (drive[0] >= 'a' && drive[0] <= 'z') drive[0] = static_cast<char>(drive[0] - 'a' + 'A');
    return drive;
}

// The known folder when Windows names one on the system drive, else empty.
std::string known_on_drive(KnownFolder folder, const std::string& system_drive) {
    auto path = known_folder_path(folder);
    if (!path) return {};
    auto plain = plain_folder(*path);
    if (!plain || plain->size() <= 3 || drive_of(*plain) != system_drive) return {};
    return *plain;
}

}  // namespace

Result<SystemPlaces> system_places() {
    auto windows = windows_directory();
    if (!windows) return std::move(windows).error().with_context("无法确定 Windows 目录");
    auto plain = plain_folder(*windows);
    if (!plain || plain->size() <= 3) return Error("Windows 目录不是有效的绝对路径: " + *windows);
    SystemPlaces places;
    places.windows = *plain;
    places.system_drive = drive_of(*plain);
    places.program_data = known_on_drive(KnownFolder::ProgramData, places.system_drive);
    places.program_files = known_on_drive(KnownFolder::ProgramFiles, places.system_drive);
    places.program_files_x86 = known_on_drive(KnownFolder::ProgramFilesX86, places.system_drive);
    return places;
}

bool is_system_drive_letter(std::string_view drive) {
    if (!utils::winpath::is_bare_drive(drive)) return false;
    auto windows = windows_directory();
    if (!windows) return false;
    auto plain = plain_folder(*windows);
    return plain && plain->size() > 3 && utils::equal_ascii_nocase(drive, drive_of(*plain));
}

}  // namespace velmora::platform
