#include "engine/safety/cache_search_places.h"

#include <algorithm>
#include <array>

#include "engine/safety/cache_folder_names.h"
#include "engine/safety/target_rules.h"
#include "platform/environment.h"
#include "utils/unicode_lower.h"
#include "utils/winpath.h"

namespace velmora::engine {
namespace {

constexpr std::array<std::string_view, 3> kInstallationRoots = {"C:\\Program Files",
                                                                "C:\\Program Files (x86)", "C:\\ProgramData"};
// Levels below an AppData root the search tests: its walk enters five levels and tests their
// entries.
constexpr size_t kAppDataMaxLevel = 6;

template <size_t N>
bool in_list(std::string_view lower, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), lower) != list.end();
}

using Components = std::vector<std::string>;

// The components of `path` below `root` in ASCII lower case; none unless it lies strictly below.
std::optional<Components> below(std::string_view path, std::string_view root) {
    if (root.empty() || !path_is_at_or_below(path, root)) return std::nullopt;
    const size_t skip = utils::winpath::components(root).size();
    const auto parts = utils::winpath::components(path);
    if (parts.size() <= skip) return std::nullopt;
    Components out;
    for (size_t i = skip; i < parts.size(); ++i) out.push_back(utils::to_lower_ascii(parts[i]));
    return out;
}

// The roots of the search that `path` lies below, each as the components below it.
std::vector<Components> placements(CacheSearch search, std::string_view path, const CacheSearchRoots& roots) {
    std::vector<Components> out;
    if (search == CacheSearch::Drive) {
        const auto parts = utils::winpath::components(path);
        if (parts.empty() || !utils::winpath::is_bare_drive(parts[0])) return out;
        if (utils::equal_ascii_nocase(parts[0], roots.system_drive)) return out;
        if (auto rest = below(path, std::string(parts[0]) + "\\")) out.push_back(std::move(*rest));
        return out;
    }
    for (const auto& root : search == CacheSearch::AppData ? roots.appdata : roots.program)
        if (auto rest = below(path, root)) out.push_back(std::move(*rest));
    return out;
}

bool hidden(const std::string& name) {
    return !name.empty() && (name.front() == '.' || name.front() == '$');
}

bool enters(CacheSearch search, const Components& rest) {
    if (std::any_of(rest.begin(), rest.end(), hidden)) return false;
    switch (search) {
        case CacheSearch::AppData: return !in_list(rest.front(), kAppDataSkipNames);
        case CacheSearch::Program: return !in_list(rest.front(), kProgramSystemNames);
        case CacheSearch::Drive: return !in_list(rest.front(), kDriveSkipNames);
    }
    return false;
}

bool takes(CacheSearch search, const Components& rest) {
    if (!enters(search, rest)) return false;
    const std::string& name = rest.back();
    switch (search) {
        case CacheSearch::AppData:
            return rest.size() <= kAppDataMaxLevel && in_list(name, kAppDataCacheNames);
        case CacheSearch::Program: return in_list(name, kProgramCacheNames);
        case CacheSearch::Drive: return rest.size() >= 2 && in_list(name, kDriveCacheNames);
    }
    return false;
}

std::string parent_of(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

}  // namespace

CacheSearchRoots CacheSearchRoots::read() {
    CacheSearchRoots roots;
    const std::string local = platform::env_var("LOCALAPPDATA").value_or("");
    const std::string roaming = platform::env_var("APPDATA").value_or("");
    if (!local.empty()) {
        if (const std::string appdata = parent_of(local); !appdata.empty())
            roots.appdata.push_back(utils::winpath::join(appdata, "LocalLow"));
        roots.appdata.push_back(local);
    }
    if (!roaming.empty()) roots.appdata.push_back(roaming);
    for (auto root : kInstallationRoots) roots.program.emplace_back(root);
    roots.system_drive = platform::env_var("SystemDrive").value_or("");
    if (roots.system_drive.empty()) roots.system_drive = "C:";
    return roots;
}

std::optional<CacheSearch> cache_search_of(std::string_view rule_id) {
    if (rule_id == "appdata-cache-scan") return CacheSearch::AppData;
    if (rule_id == "program-cache-scan") return CacheSearch::Program;
    if (rule_id == "drive-cache-scan") return CacheSearch::Drive;
    return std::nullopt;
}

bool cache_search_may_enter(CacheSearch search, std::string_view folder, const CacheSearchRoots& roots) {
    const auto found = placements(search, folder, roots);
    return std::any_of(found.begin(), found.end(),
                       [&](const Components& rest) { return enters(search, rest); });
}

bool cache_search_takes(CacheSearch search, std::string_view folder, const CacheSearchRoots& roots) {
    const auto found = placements(search, folder, roots);
    return std::any_of(found.begin(), found.end(),
                       [&](const Components& rest) { return takes(search, rest); });
}

}  // namespace velmora::engine
