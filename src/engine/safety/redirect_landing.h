// Where the links on a path's way land. A link or a junction found on the way to a path is a
// landing: the folder holding it (where the redirect starts) and the final path it leads to. A
// short name of an entry in the same folder is no landing: it names that entry itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::engine {

struct Landing {
    std::string from;  // the final path of the folder holding the link
    std::string link;  // the link as written on the way
    std::string to;    // the final path the link leads to
};

// Every landing on the way to `path` (a plain absolute drive path), in order, the path itself
// included when it is a link. The way ends at the first entry that is not there (nothing below
// it can be a link). None when the way cannot be told: an entry that cannot be resolved, or a
// path that is not a plain drive path.
std::optional<std::vector<Landing>> landings_on_the_way(std::string_view path);

}  // namespace velmora::engine
