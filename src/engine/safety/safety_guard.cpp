#include "engine/safety/safety_guard.h"

#include <algorithm>
#include <array>

#include "platform/checked_delete.h"
#include "platform/environment.h"
#include "platform/system_places.h"
#include "platform/unicode.h"
#include "utils/log.h"
#include "utils/plain_path.h"
#include "utils/unicode_lower.h"
#include "utils/unicode_text.h"
#include "utils/winpath.h"

namespace velmora::engine {
namespace {

static constexpr std::string_view kLogTarget = "velmora::engine::safety_guard";

// Where each built-in protected entry lies: a system place as Windows names it, the user's
// profile or the user's local application data.
enum class EntryBase { Windows, SystemDrive, ProgramFiles, ProgramFilesX86, Profile, LocalAppData };

struct ProtectedEntry {
    EntryBase base;
    std::string_view name;  // below the base; empty for the base itself
    std::string_view text;  // the entry as the log names it
};

constexpr std::array<ProtectedEntry, 19> kProtectedEntries = {{
    {EntryBase::Windows, "System32", "C:\\Windows\\System32"},
    {EntryBase::Windows, "SysWOW64", "C:\\Windows\\SysWOW64"},
    {EntryBase::Windows, "WinSxS", "C:\\Windows\\WinSxS"},
    {EntryBase::Windows, "servicing", "C:\\Windows\\servicing"},
    {EntryBase::Windows, "assembly", "C:\\Windows\\assembly"},
    {EntryBase::SystemDrive, "Boot", "C:\\Boot"},
    {EntryBase::Windows, "Boot", "C:\\Windows\\Boot"},
    {EntryBase::SystemDrive, "Recovery", "C:\\Recovery"},
    {EntryBase::Profile, "Desktop", "%USERPROFILE%\\Desktop"},
    {EntryBase::Profile, "Documents", "%USERPROFILE%\\Documents"},
    {EntryBase::Profile, "Pictures", "%USERPROFILE%\\Pictures"},
    {EntryBase::Profile, "Downloads", "%USERPROFILE%\\Downloads"},
    {EntryBase::Profile, ".ssh", "%USERPROFILE%\\.ssh"},
    {EntryBase::Profile, ".gnupg", "%USERPROFILE%\\.gnupg"},
    {EntryBase::ProgramFiles, "", "C:\\Program Files"},
    {EntryBase::ProgramFilesX86, "", "C:\\Program Files (x86)"},
    {EntryBase::SystemDrive, "System Volume Information", "C:\\System Volume Information"},
    {EntryBase::LocalAppData, "Velmora", "%LocalAppData%\\Velmora"},
    {EntryBase::Windows, "Installer", "C:\\Windows\\Installer"},
}};

constexpr std::array<std::string_view, 16> kProgramFilesCacheNames = {
    "cache",        "caches",       "gpucache",
    "code cache",   "shadercache",  "dawnwebcache",
    "blob_storage", "cacheddata",   "cachedextensions",
    "crashpad",     "crashreports", "d3dscache",
    "logs",         "log",          "temp",
    "tmp"};
constexpr std::array<std::string_view, 9> kProtectedExtensions = {".exe", ".dll",    ".sys", ".drv", ".ocx",
                                                                  ".db",  ".sqlite", ".mdb", ".reg"};
constexpr std::array<std::string_view, 6> kProtectedFileNames = {"history",   "cookies",  "login data",
                                                                 "bookmarks", "web data", "ntuser.dat"};
constexpr std::array<std::string_view, 2> kProtectedPrefixes = {"sync2", "sgim"};
constexpr std::string_view kProtectedFolderName = "xwechat_files";

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view text) {
    for (auto item : list)
        if (item == text) return true;
    return false;
}

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

std::vector<std::string_view> split_components(std::string_view text) {
    std::vector<std::string_view> out;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t next = pos;
        while (next < text.size() && !is_separator(text[next])) ++next;
        out.push_back(text.substr(pos, next - pos));
        pos = next + 1;
    }
    return out;
}

// The last non-empty component of a path ("C:\a\b\" -> "b"); empty for a root.
std::string_view file_name_of(std::string_view path) {
    while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
    size_t slash = path.find_last_of("\\/");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.size() == 2 && name[1] == ':') return {};  // "C:"
    return name;
}

// The text after the name's last ".", none for a name without one and for ".name".
std::optional<std::string_view> extension_of(std::string_view name) {
    if (name.empty() || name == "..") return std::nullopt;
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

bool is_absolute(std::string_view path) {
    if (path.size() >= 3 && path[1] == ':' && is_separator(path[2])) {
        char d = path[0];
        return (d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z');
    }
    return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
}

// The comparison text of a protected place: repeated separators collapsed (a trailing one, as
// in "C:\Users\demo\" expanded, would otherwise leave "\\" inside the entry).
std::string entry_key(std::string_view path) {
    std::string collapsed;
    for (size_t i = 0; i < path.size(); ++i) {
        if (is_separator(path[i]) && !collapsed.empty() && collapsed.back() == '\\' && i > 1) continue;
        collapsed += is_separator(path[i]) ? '\\' : path[i];
    }
    return utils::winpath::normalize_for_compare(collapsed);
}

std::optional<std::string> env_place(std::string_view name) {
    auto value = platform::env_var(name);
    if (!value || value->empty() || !is_absolute(*value)) return std::nullopt;
    return *value;
}

constexpr std::string_view kRedirected = "路径经重解析点或短文件名指向受保护位置: ";

std::string join(std::string_view base, std::string_view name) {
    std::string out(base);
    if (out.empty() || !is_separator(out.back())) out += '\\';
    out += name;
    return out;
}

}  // namespace

std::optional<uint32_t> file_attributes(std::string_view path) {
    auto attrs = platform::entry_attributes(path);
    if (!attrs) return std::nullopt;
    return *attrs;
}

SafetyGuard SafetyGuard::create() {
    SafetyGuard guard;
    guard.user_places_ = UserPlaces::read();
    const auto system = platform::system_places();
    if (!system) VLOG_WARN("无法确定系统目录", {"error", system.error().full_text()});
    // The user's profile as Windows registers it, and where USERPROFILE says it is.
    std::vector<std::string> profiles;
    if (const auto& own = guard.user_places_.own_profile()) profiles.push_back(*own);
    if (auto profile = env_place("USERPROFILE")) profiles.push_back(*profile);
    auto bases_of = [&](EntryBase base) -> std::vector<std::string> {
        if (base == EntryBase::Profile) return profiles;
        if (base == EntryBase::LocalAppData) {
            if (auto local = env_place("LOCALAPPDATA")) return {*local};
            return {};
        }
        if (!system) return {};
        switch (base) {
            case EntryBase::Windows: return {system->windows};
            case EntryBase::SystemDrive: return {system->system_drive + "\\"};
            // Protected wherever Windows puts them; on the system drive by their usual names when
            // Windows names them elsewhere.
            case EntryBase::ProgramFiles:
                return {system->program_files.empty() ? system->system_drive + "\\Program Files"
                                                      : system->program_files};
            case EntryBase::ProgramFilesX86:
                return {system->program_files_x86.empty() ? system->system_drive + "\\Program Files (x86)"
                                                          : system->program_files_x86};
            default: return {};
        }
    };
    for (const auto& entry : kProtectedEntries) {
        const std::vector<std::string> bases = bases_of(entry.base);
        if (bases.empty()) {
            if (entry.base == EntryBase::Profile || entry.base == EntryBase::LocalAppData)
                VLOG_WARN("环境变量缺失，无法展开保护路径",
                          {"var", entry.base == EntryBase::Profile ? "USERPROFILE" : "LocalAppData"},
                          {"input", std::string(entry.text)});
            VLOG_WARN("保护路径含无法展开的环境变量，已跳过该条目", {"path", std::string(entry.text)});
            // Without it a protected folder would go unprotected: nothing is deleted instead.
            if (!guard.broken_entry_) {
                guard.broken_entry_ = std::string(entry.text);
                VLOG_ERROR("安全防护初始化失败：无法确定受保护目录", {"entry", std::string(entry.text)});
            }
            continue;
        }
        for (const auto& base : bases) {
            std::string key = entry_key(entry.name.empty() ? base : join(base, entry.name));
            if (std::find(guard.protected_.begin(), guard.protected_.end(), key) != guard.protected_.end())
                continue;
            guard.protected_.push_back(key);
            guard.protected_sep_.push_back(key + "\\");
            if (entry.base == EntryBase::ProgramFiles || entry.base == EntryBase::ProgramFilesX86)
                guard.program_files_.push_back(key);
            if (entry.base == EntryBase::Profile && entry.name == "Downloads")
                guard.downloads_.push_back(key);
        }
    }
    if (auto appdata = env_place("APPDATA")) guard.exact_places_.push_back(entry_key(*appdata));
    if (system && !system->program_data.empty())
        guard.exact_places_.push_back(entry_key(system->program_data));
    guard.profiles_ = ProfileFolders::read(guard.user_places_);
    guard.redirect_places_ = RedirectPlaces::read(guard.profiles_);
    return guard;
}

bool SafetyGuard::is_ancestor_text(std::string_view normalized) const {
    if (normalized.size() <= 3) return true;
    std::string with_sep = std::string(normalized) + (normalized.ends_with('\\') ? "" : "\\");
    for (const auto& entry : protected_)
        if (entry.size() > with_sep.size() && entry.starts_with(with_sep)) return true;
    for (const auto& place : exact_places_)
        if (place == normalized) return true;
    return false;
}

bool SafetyGuard::is_protected_ancestor(std::string_view path) const {
    return is_ancestor_text(utils::winpath::normalize_for_compare(path));
}

bool SafetyGuard::refuses_file_name(std::string_view name) {
    if (auto ext = extension_of(name)) {
        if (contains(kProtectedExtensions, "." + utils::to_lower_unicode(*ext))) return true;
    }
    const std::string lower_name = utils::to_lower_unicode(utils::winpath::utf8_lossy(name));
    if (contains(kProtectedFileNames, lower_name)) return true;
    for (auto prefix : kProtectedPrefixes)
        if (lower_name.starts_with(prefix)) return true;
    return false;
}

bool SafetyGuard::is_protected_folder_name(std::string_view name) {
    return utils::to_lower_unicode(utils::winpath::utf8_lossy(name)) == kProtectedFolderName;
}

std::optional<SafetyVerdict> SafetyGuard::check_text(std::string_view path, std::string_view normalized,
                                                     bool log, bool places_only) const {
    const std::string path_text(path);
    // Protected folders: the built-in entries.
    auto check_entry = [&](const std::string& entry, bool& exception) -> std::optional<SafetyVerdict> {
        bool below = normalized.size() > entry.size() && normalized.starts_with(entry) &&
                     normalized[entry.size()] == '\\';
        if (normalized != entry && !below) return std::nullopt;
        bool program_files = false;
        for (const auto& pf : program_files_)
            if (pf == entry) program_files = true;
        if (below && program_files) {
            for (auto component : split_components(normalized.substr(entry.size() + 1))) {
                if (!component.empty() && contains(kProgramFilesCacheNames, component)) {
                    if (log)
                        VLOG_DEBUG("安全校验放行：Program Files 缓存目录例外", {"path", path_text},
                                   {"prefix", entry});
                    exception = true;
                    return std::nullopt;
                }
            }
        }
        if (log) VLOG_DEBUG("安全校验阻止：路径位于保护目录下", {"path", path_text}, {"prefix", entry});
        return SafetyVerdict::block("路径位于保护目录下: " + entry);
    };
    bool exception = false;
    for (const auto& entry : protected_) {
        if (places_only && std::find(downloads_.begin(), downloads_.end(), entry) != downloads_.end())
            continue;
        if (auto verdict = check_entry(entry, exception)) return verdict;
        if (exception) break;
    }

    // Ancestors: a drive root, a folder some protected location lies below, and the shared
    // application-data folders themselves.
    if (is_ancestor_text(normalized)) {
        if (log) VLOG_DEBUG("安全校验阻止：路径是受保护目录的上级目录", {"path", path_text});
        return SafetyVerdict::block("路径是受保护目录的上级目录: " + path_text);
    }
    if (places_only) return std::nullopt;

    std::string_view name = file_name_of(path);
    if (auto ext = extension_of(name)) {
        std::string dotted = "." + utils::to_lower_unicode(*ext);
        if (contains(kProtectedExtensions, dotted)) {
            if (log)
                VLOG_DEBUG("安全校验阻止：文件具有受保护扩展名", {"path", path_text}, {"extension", dotted});
            return SafetyVerdict::block("文件具有受保护扩展名: " + dotted);
        }
    }

    std::string lower_name = utils::to_lower_unicode(utils::winpath::utf8_lossy(name));
    bool protected_name = contains(kProtectedFileNames, lower_name);
    for (auto prefix : kProtectedPrefixes)
        if (lower_name.starts_with(prefix)) protected_name = true;
    if (protected_name) {
        if (log)
            VLOG_DEBUG("安全校验阻止：文件名命中永不动保护清单", {"path", path_text},
                       {"file_name", lower_name});
        return SafetyVerdict::block("文件名受永久保护: " + lower_name);
    }

    for (auto component : split_components(normalized)) {
        if (component == kProtectedFolderName) {
            if (log)
                VLOG_DEBUG("安全校验阻止：路径包含永不动保护目录", {"path", path_text},
                           {"dir_name", std::string(component)});
            return SafetyVerdict::block("路径包含受永久保护的目录: " + std::string(component));
        }
    }
    return std::nullopt;
}

std::optional<SafetyVerdict> SafetyGuard::init_refusal(std::string_view path) const {
    if (!broken_entry_) return std::nullopt;
    VLOG_WARN("安全防护初始化失败，拒绝删除", {"path", std::string(path)}, {"entry", *broken_entry_});
    return SafetyVerdict::block("安全防护初始化失败：无法确定受保护目录 " + *broken_entry_);
}

std::optional<std::string> SafetyGuard::final_path_of(std::string_view path) const {
    auto resolved = platform::resolve_final_path(path);
    if (resolved) return *resolved;
    if (platform::held_by_another(resolved.error())) {
        // In use: the entry is where its folder really is.
        std::string_view trimmed = path;
        while (trimmed.size() > 3 && is_separator(trimmed.back())) trimmed.remove_suffix(1);
        size_t slash = trimmed.find_last_of("\\/");
        auto folder = platform::resolve_final_path(trimmed.substr(0, slash == 2 ? 3 : slash));
        if (folder) return join(*folder, trimmed.substr(slash + 1));
    } else if (platform::names_nothing(resolved.error())) {
        return std::string(path);  // nothing there: nothing to resolve
    }
    return std::nullopt;
}

std::optional<SafetyVerdict> SafetyGuard::check_redirect(std::string_view path, std::string_view normalized,
                                                         const std::string& final_path,
                                                         bool places_only) const {
    const std::string final_normalized = entry_key(final_path);
    if (final_normalized == entry_key(normalized)) return std::nullopt;
    if (check_text(final_path, final_normalized, false, places_only) ||
        redirect_places_.forbids(final_path) || refuses_way(path)) {
        VLOG_DEBUG("安全校验阻止：路径经重解析点或短文件名指向受保护位置", {"path", std::string(path)},
                   {"final_path", final_path});
        return SafetyVerdict::block(std::string(kRedirected) + std::string(path));
    }
    return std::nullopt;
}

bool SafetyGuard::refuses_way(std::string_view path) const {
    const auto landings = landings_on_the_way(path);
    if (!landings) return true;
    for (const auto& landing : *landings) {
        if (!redirect_places_.refuses_landing(landing)) continue;
        VLOG_DEBUG("安全校验阻止：链接落点不在用户可操作的位置", {"path", std::string(path)},
                   {"link", landing.link}, {"landing", landing.to});
        return true;
    }
    return false;
}

std::optional<SafetyVerdict> SafetyGuard::check_form(std::string_view path) const {
    const std::string path_text(path);
    if (auto refused = init_refusal(path)) return refused;
    if (!is_absolute(path)) {
        VLOG_WARN("收到相对路径，安全起见阻止删除", {"path", path_text});
        return SafetyVerdict::block("路径不是绝对路径: " + path_text);
    }
    if (!utils::is_plain_windows_path(path)) {
        VLOG_DEBUG("安全校验阻止：路径格式不安全", {"path", path_text});
        return SafetyVerdict::block("路径格式不安全: " + path_text);
    }
    return std::nullopt;
}

SafetyVerdict SafetyGuard::decide(std::string_view path, std::string_view normalized,
                                  const std::string& final_path, std::optional<uint32_t> attrs) const {
    const std::string path_text(path);
    if (auto verdict = check_redirect(path, normalized, final_path, false)) return *verdict;
    if (attrs) {
        if (*attrs & platform::kAttrReparsePoint) {
            VLOG_DEBUG("安全校验跳过：路径为重解析点（symlink/junction）", {"path", path_text});
            return SafetyVerdict::skip("路径为重解析点（reparse point: symlink/junction）");
        }
        if ((*attrs & platform::kAttrSystem) && !(*attrs & platform::kAttrDirectory)) {
            VLOG_DEBUG("安全校验阻止：文件具有系统属性（FILE_ATTRIBUTE_SYSTEM）", {"path", path_text});
            return SafetyVerdict::block("文件具有系统属性（FILE_ATTRIBUTE_SYSTEM）");
        }
    }
    SafetyVerdict allowed = SafetyVerdict::allow();
    allowed.final_path = final_path;
    return allowed;
}

SafetyVerdict SafetyGuard::check_path(std::string_view path) const {
    if (auto refused = check_form(path)) return *refused;
    const std::string normalized = utils::winpath::normalize_for_compare(path);
    if (auto verdict = check_text(path, normalized, true)) return *verdict;

    // Where the path really leads: links, junctions and short names resolved.
    const std::optional<std::string> final_path = final_path_of(path);
    if (!final_path) {
        VLOG_DEBUG("安全校验阻止：无法解析路径的最终位置", {"path", std::string(path)});
        return SafetyVerdict::block(std::string(kRedirected) + std::string(path));
    }
    return decide(path, normalized, *final_path, file_attributes(path));
}

SafetyVerdict SafetyGuard::check_walked(std::string_view path, const std::string& final_path,
                                        uint32_t attributes) const {
    if (auto refused = check_form(path)) return *refused;
    const std::string normalized = utils::winpath::normalize_for_compare(path);
    if (auto verdict = check_text(path, normalized, true)) return *verdict;
    return decide(path, normalized, final_path, attributes);
}

SafetyVerdict SafetyGuard::check_download_file(std::string_view path) const {
    const std::string path_text(path);
    if (auto refused = check_form(path)) return *refused;
    const std::string normalized = utils::winpath::normalize_for_compare(path);
    if (auto verdict = check_text(path, normalized, true, true)) return *verdict;
    const std::optional<std::string> final_path = final_path_of(path);
    if (!final_path) return SafetyVerdict::block(std::string(kRedirected) + path_text);
    if (auto verdict = check_redirect(path, normalized, *final_path, true)) return *verdict;
    SafetyVerdict allowed = SafetyVerdict::allow();
    allowed.final_path = *final_path;
    return allowed;
}

SafetyVerdict SafetyGuard::check_registry_key(std::string_view key) {
    const std::string key_text(key);
    std::string normalized = utils::winpath::to_backslashes(utils::trim_unicode(key));
    std::string upper = normalized;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    auto blocked = [&](const char* warn, const char* reason) {
        VLOG_WARN(warn, {"path", normalized});
        return SafetyVerdict::block(std::string(reason) + key_text);
    };
    if (!upper.starts_with("HKLM\\"))
        return blocked("注册表安全校验阻止：仅允许 HKLM 根键", "注册表键仅允许 HKLM 根键: ");
    constexpr std::string_view kUninstall = "\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\UNINSTALL\\";
    if (!upper.starts_with(std::string("HKLM\\SOFTWARE") + std::string(kUninstall)) &&
        !upper.starts_with(std::string("HKLM\\SOFTWARE\\WOW6432NODE") + std::string(kUninstall)))
        return blocked("注册表安全校验阻止：键不在 Uninstall 卸载信息键下",
                       "注册表键不在 Uninstall 卸载信息键下: ");
    if (normalized.ends_with('\\'))
        return blocked("注册表安全校验阻止：键路径以反斜杠结尾（疑似删除父键）",
                       "注册表键路径以反斜杠结尾（疑似删除父键）: ");
    if (normalized.find_first_of("*?") != std::string::npos)
        return blocked("注册表安全校验阻止：键路径包含通配符", "注册表键路径包含通配符: ");
    // Only a program's own entry, exactly one level below the Uninstall key: never the key
    // itself, never a subkey of an entry.
    const size_t uninstall_at = upper.find(kUninstall);
    const std::string_view entry = std::string_view(normalized).substr(uninstall_at + kUninstall.size());
    if (entry.empty() || entry.find('\\') != std::string_view::npos)
        return blocked("注册表安全校验阻止：键不是 Uninstall 下的直接子键",
                       "注册表键不是 Uninstall 下的直接子键: ");
    return SafetyVerdict::allow();
}

}  // namespace velmora::engine
