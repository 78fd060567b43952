// Where the application-cache heuristics may take a folder for a cache: the one place test of
// their walks, their index roads and the clean. Each search looks only below its roots, never
// below a folder whose name starts with "." or "$" nor below the names it skips there, and takes
// only a folder named as one of its caches. Only the walks' depth bounds stay with the walks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::engine {

enum class CacheSearch {
    AppData,  // "appdata-cache-scan": the user's Local, LocalLow and Roaming folders
    Program,  // "program-cache-scan": Program Files, Program Files (x86), ProgramData
    Drive,    // "drive-cache-scan": a drive other than the system drive
};

// The roots of the searches as read now.
struct CacheSearchRoots {
    std::vector<std::string> appdata;  // LocalLow, Local, Roaming (whichever can be named)
    std::vector<std::string> program;  // the installation folders
    std::string system_drive;          // "C:"

    static CacheSearchRoots read();
};

// The search a rule id stands for; none for any other id.
std::optional<CacheSearch> cache_search_of(std::string_view rule_id);

// True when the search may enter `folder` (or, on an index road, keep a folder below it): it
// lies below one of the search's roots, no component below the root starts with "." or "$", and
// the first is not one of the names the search skips there. For the drive search the root is
// the root of any drive but the system drive.
bool cache_search_may_enter(CacheSearch search, std::string_view folder, const CacheSearchRoots& roots);

// True when the search may take `folder` as a cache: it may enter it, its name is one of the
// search's cache names, it lies at most six levels below an AppData root, and a drive's
// top-level folders (a whole "D:\Temp") are the user's own, never a cache.
bool cache_search_takes(CacheSearch search, std::string_view folder, const CacheSearchRoots& roots);

}  // namespace velmora::engine
