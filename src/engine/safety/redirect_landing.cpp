#include "engine/safety/redirect_landing.h"

#include "engine/safety/place_keys.h"
#include "platform/checked_delete.h"
#include "utils/plain_path.h"
#include "utils/winpath.h"

namespace velmora::engine {
namespace {

// `name` may be the short name of the entry `resolved` names in the folder `folder_key`: the
// entry lies in that folder, is no link, and the name has the form Windows gives short names.
bool is_short_name_of(std::string_view name, const std::string& resolved, const std::string& folder_key,
                      std::string_view written) {
    if (name.find('~') == std::string_view::npos) return false;
    if (parent_key(place_key(resolved)) != folder_key) return false;
    auto attributes = platform::entry_attributes(written);
    return attributes && !(*attributes & platform::kAttrReparsePoint);
}

}  // namespace

std::optional<std::vector<Landing>> landings_on_the_way(std::string_view path) {
    if (!utils::is_plain_windows_path(path)) return std::nullopt;
    const auto parts = utils::winpath::components(path);
    if (parts.empty() || !utils::winpath::is_bare_drive(parts[0])) return std::nullopt;
    std::vector<Landing> landings;
    std::string written = std::string(parts[0]) + "\\";
    std::string folder = written;  // the final path of the folder the next name lies in
    for (size_t i = 1; i < parts.size(); ++i) {
        written = utils::winpath::join(written, parts[i]);
        auto resolved = platform::resolve_final_path(written);
        if (!resolved) {
            if (platform::names_nothing(resolved.error())) break;
            // A file another process holds open lies where its folder is; it can be no link
            // (a link is opened to be followed, and the folder's listing names it).
            if (platform::held_by_another(resolved.error()) && i + 1 == parts.size()) break;
            return std::nullopt;
        }
        const std::string expected = utils::winpath::join(folder, parts[i]);
        const std::string folder_key = place_key(folder);
        if (place_key(*resolved) != place_key(expected) &&
            !is_short_name_of(parts[i], *resolved, folder_key, written))
            landings.push_back({folder, written, *resolved});
        folder = *resolved;
    }
    return landings;
}

}  // namespace velmora::engine
