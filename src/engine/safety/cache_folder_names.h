// The folder names the application-cache heuristics take for a cache (lower case): in the user's
// app data, in the installation folders and on the other fixed drives; and the names each search
// never enters. The clean side checks a heuristic target against the same lists.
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

// Never entered directly below an AppData root.
inline constexpr std::array<std::string_view, 5> kAppDataSkipNames = {"microsoft", "packages", "velmora",
                                                                      "temp", "virtualstore"};
// The system's own folders in the installation folders: never entered directly below an
// installation root (the index road drops them at any level).
inline constexpr std::array<std::string_view, 26> kProgramSystemNames = {
    "windowsapps",
    "common files",
    "windows defender",
    "windows defender advanced threat protection",
    "windows mail",
    "windows media player",
    "windows nt",
    "windows photo viewer",
    "windowspowershell",
    "internet explorer",
    "msbuild",
    "reference assemblies",
    "dotnet",
    "microsoft",
    "microsoft sdks",
    "microsoft.net",
    "microsoft update health tools",
    "modifiablewindowsapps",
    "unp",
    "package cache",
    "packages",
    "comms",
    "softwaredistribution",
    "usoprivate",
    "usoshared",
    "windowsholographicdevices"};
// Never entered directly below the root of another drive.
inline constexpr std::array<std::string_view, 8> kDriveSkipNames = {"$recycle.bin",
                                                                    "system volume information",
                                                                    "windows",
                                                                    "program files",
                                                                    "program files (x86)",
                                                                    "programdata",
                                                                    "recovery",
                                                                    "perflogs"};

}  // namespace velmora::engine
