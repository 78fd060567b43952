#include "engine/clean/restart_places.h"

#include <string>

#include "engine/safety/admin_control.h"
#include "engine/safety/system_locations.h"
#include "platform/accounts.h"
#include "platform/checked_delete.h"
#include "utils/plain_path.h"
#include "utils/winpath.h"

namespace velmora::engine {
namespace {

// `path` lies below `place` (both comparison texts): true with the depth below it.
bool below(const std::string& path, const std::string& place, bool directly) {
    if (place.size() < 3 || path.size() <= place.size() + 1 || !path.starts_with(place) ||
        path[place.size()] != '\\')
        return false;
    return !directly || path.find('\\', place.size() + 1) == std::string::npos;
}

// No folder from the drive root to the file's own folder is a link, a junction or reached by a
// short name, and the file itself is no link.
bool reached_plainly(std::string_view path) {
    std::string_view folder = path;
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.remove_suffix(1);
    auto own = platform::entry_attributes(folder);
    if (!own || (*own & platform::kAttrReparsePoint)) return false;
    for (;;) {
        const size_t slash = folder.find_last_of("\\/");
        if (slash == std::string_view::npos || slash < 2) return false;
        folder = folder.substr(0, slash == 2 ? 3 : slash);
        if (folder.size() <= 3) return true;
        auto attributes = platform::entry_attributes(folder);
        if (!attributes || (*attributes & platform::kAttrReparsePoint)) return false;
        auto final_path = platform::resolve_final_path(folder);
        if (!final_path || utils::winpath::normalize_for_compare(*final_path) !=
                               utils::winpath::normalize_for_compare(folder))
            return false;
    }
}

}  // namespace

bool restart_delete_allowed(std::string_view path) {
    if (!utils::is_plain_windows_path(path)) return false;
    const LocationBases bases = LocationBases::read();
    if (bases.system_root.empty() || !utils::is_plain_windows_path(bases.system_root)) return false;
    const std::string given = utils::winpath::normalize_for_compare(path);
    bool placed = false;
    for (const auto& location : system_locations()) {
        if (location.base != LocationBase::SystemRoot) continue;
        const std::string place = utils::winpath::normalize_for_compare(location_path(location, bases));
        if (!location.is_directory)
            placed = placed || given == place;
        else
            placed = placed || below(given, place, location.id == "windows-temp");
    }
    return placed && reached_plainly(path);
}

bool restart_owner_allowed(std::string_view path) {
    // Owned by an account whose files no standard user can replace.
    auto owner = platform::owner_sid(path);
    return owner && is_admin_sid(*owner);
}

}  // namespace velmora::engine
