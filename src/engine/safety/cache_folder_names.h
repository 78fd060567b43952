// The folder names the application-cache heuristics take for a cache (lower case): in the user's
// app data, in the installation folders and on the other fixed drives. The clean side checks a
// heuristic target against the same lists.
#pragma once

#include <array>
#include <string_view>

namespace velmora::engine {

inline constexpr std::array<std::string_view, 13> kAppDataCacheNames = {
    "cache",        "caches",       "gpucache",         "code cache",           "shadercache",
    "blob_storage", "cacheddata",   "cachedextensions", "cachedextensionvsixs", "service worker",
    "crashpad",     "crashreports", "d3dscache"};
inline constexpr std::array<std::string_view, 16> kProgramCacheNames = {
    "cache",        "caches",       "gpucache",
    "code cache",   "shadercache",  "dawnwebcache",
    "blob_storage", "cacheddata",   "cachedextensions",
    "crashpad",     "crashreports", "d3dscache",
    "logs",         "log",          "temp",
    "tmp"};
inline constexpr std::array<std::string_view, 14> kDriveCacheNames = {"cache",
                                                                      "caches",
                                                                      "temp",
                                                                      "tmp",
                                                                      "log",
                                                                      "logs",
                                                                      "crashreports",
                                                                      "crash_reports",
                                                                      "gpucache",
                                                                      "shadercache",
                                                                      "blob_storage",
                                                                      "cacheddata",
                                                                      "cachedextensions",
                                                                      "code cache"};

}  // namespace velmora::engine
