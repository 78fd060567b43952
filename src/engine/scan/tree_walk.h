// A depth-first walk of a folder tree through the file facility, in listing order. Links
// (junctions, symbolic links) are reported as entries and never entered.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "utils/result.h"

namespace velmora::engine {

struct WalkEntry {
    std::string path;
    std::string name;
    platform::FileInfo info;  // the entry's own metadata (a link is not followed)
    size_t depth = 0;         // 0 for the root, 1 for its entries, ...

    bool is_link() const { return info.attributes.is_reparse_point; }
    bool is_folder() const { return info.attributes.is_directory && !is_link(); }
};

enum class WalkStep {
    Continue,  // go on; a folder is entered
    Skip,      // go on, but do not enter this folder
    Stop,      // end the walk
};

struct WalkOptions {
    bool include_root = true;
    size_t max_depth = std::numeric_limits<size_t>::max();  // folders at this depth are not entered
    // Hears of each folder entered and listed, with its number of entries, before they are visited.
    std::function<void(const std::string& folder, size_t entries)> listed;
};

// Visits the root (when included) and everything below it. `on_error` hears of a root or a
// folder that cannot be read (the path and the error) and may stop the walk. Returns false
// when the root could not be read.
bool walk_tree(std::string_view root, const WalkOptions& options,
               const std::function<WalkStep(const WalkEntry&)>& visit,
               const std::function<WalkStep(const std::string&, const Error&)>& on_error = {});

}  // namespace velmora::engine
