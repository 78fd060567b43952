// The fixed Windows clean-up locations of the system drive: one table that the system scanner
// measures, the clean executor checks targets against and the special clean routines act on.
// Also the one age test for files in the user's temp folder, shared by measuring and deleting.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::engine {

enum class LocationBase { Temp, SystemRoot, ProgramData, LocalAppData, SystemDrive };

struct SystemLocation {
    std::string_view name;  // display name (English)
    std::string_view id;    // the rule id of the scan item
    LocationBase base;
    std::string_view suffix;  // appended to the base's value
    bool is_directory;
    std::string_view risk;
};

// The 19 locations in measuring order ("windows-upgrade-temp" appears twice).
std::span<const SystemLocation> system_locations();

class UserPlaces;

// The bases as they are now. The system's own from Windows (the Windows folder, ProgramData, the
// Windows folder's drive); TEMP and LOCALAPPDATA only where they count as the user's places
// (user_places.h). A base that cannot be told is empty, and its locations are then left alone.
struct LocationBases {
    std::string temp, system_root, program_data, local_app_data, system_drive;

    static LocationBases read();
    static LocationBases read(const UserPlaces& user);
    const std::string& of(LocationBase base) const;
};

// The location's path: the base's value followed by the suffix.
std::string location_path(const SystemLocation& location, const LocationBases& bases);

// The paths of every location with this id whose base is set, in table order.
std::vector<std::string> location_paths_for(std::string_view id, const LocationBases& bases);

// The folders programs are installed in, as Windows names them on the system drive: Program
// Files, Program Files (x86) and ProgramData (those Windows names elsewhere left out).
std::vector<std::string> installation_roots();

// True for an id of the table.
bool is_system_location_id(std::string_view id);

// A file in the user's temp folder counts (and may be deleted) only when it was last modified
// at least a day ago; a time in the future never counts.
inline constexpr int64_t kUserTempMinAgeSeconds = 86'400;
inline bool is_old_temp_file(int64_t modified_seconds, int64_t now_seconds) {
    return now_seconds - modified_seconds >= kUserTempMinAgeSeconds;
}

}  // namespace velmora::engine
