#include "engine/safety/admin_control.h"

#include <optional>
#include <vector>

#include "utils/unicode_lower.h"
#include "utils/winpath.h"

namespace velmora::engine {
namespace {

using platform::FileSecurity;

constexpr std::string_view kTrustedInstallerSid =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// What a generic right stands for on a file or folder (FILE_GENERIC_WRITE, FILE_ALL_ACCESS).
constexpr uint32_t kGenericWriteMeans = 0x2 | 0x4 | 0x10 | 0x100 | 0x20000 | 0x100000;
constexpr uint32_t kGenericAllMeans = 0x1f01ff;

constexpr uint32_t kChangeEntry = platform::kRightAddFile | platform::kRightAddSubfolder |
                                  platform::kRightDelete | platform::kRightWriteDac |
                                  platform::kRightWriteOwner;
constexpr uint32_t kChangeOwnFolder = kChangeEntry | platform::kRightDeleteChild;
constexpr uint32_t kChangeUpperFolder = platform::kRightDelete | platform::kRightDeleteChild |
                                        platform::kRightWriteDac | platform::kRightWriteOwner;
constexpr uint32_t kCreateOrDelete = kChangeOwnFolder;

uint32_t effective_rights(uint32_t mask) {
    if (mask & platform::kRightGenericAll) mask |= kGenericAllMeans;
    if (mask & platform::kRightGenericWrite) mask |= kGenericWriteMeans;
    return mask;
}

bool admin_owned_and_closed(const FileSecurity& security, uint32_t rights) {
    return is_admin_sid(security.owner_sid) && !grants_others(security, rights);
}

// "C:\a\b" and its ancestors up to the drive root: "C:\a\b", "C:\a", "C:\". None when the text
// is no drive path.
std::optional<std::vector<std::string>> self_and_ancestors(std::string_view path) {
    const std::string text = utils::winpath::to_backslashes(path);
    if (text.size() < 3 || text[1] != ':' || text[2] != '\\') return std::nullopt;
    const char letter = text[0];
    if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) return std::nullopt;
    const auto parts = utils::winpath::components(text);
    std::string current = text.substr(0, 3);
    std::vector<std::string> chain = {current};
    for (size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] == "." || parts[i] == "..") return std::nullopt;
        current = utils::winpath::join(current, parts[i]);
        chain.push_back(current);
    }
    return std::vector<std::string>(chain.rbegin(), chain.rend());
}

bool same_path(std::string_view a, std::string_view b) {
    return utils::winpath::normalize_for_compare(a) == utils::winpath::normalize_for_compare(b);
}

}  // namespace

bool is_admin_sid(std::string_view sid) {
    for (std::string_view admin :
         {std::string_view("S-1-5-18"), std::string_view("S-1-5-32-544"), kTrustedInstallerSid})
        if (utils::equal_ascii_nocase(sid, admin)) return true;
    return false;
}

bool grants_others(const FileSecurity& security, uint32_t rights) {
    if (security.null_dacl) return true;
    for (const auto& ace : security.allowed) {
        if (ace.inherit_only || is_admin_sid(ace.sid)) continue;
        if (effective_rights(ace.mask) & rights) return true;
    }
    return false;
}

ControlVerdict judge_admin_control(std::string_view path) {
    ControlVerdict verdict;
    auto entry = platform::read_file_security(path);
    if (!entry) {
        verdict.reason = "无法读取安全信息: " + entry.error().message();
        return verdict;
    }
    verdict.final_path = entry->final_path;
    auto chain = self_and_ancestors(entry->final_path);
    if (!chain) {
        verdict.reason = "不在本机驱动器上";
        return verdict;
    }
    if (!admin_owned_and_closed(*entry, kChangeEntry)) {
        verdict.reason = "文件可被普通用户改动";
        return verdict;
    }
    for (size_t i = 1; i < chain->size(); ++i) {
        const std::string& folder = (*chain)[i];
        auto security = platform::read_file_security(folder);
        // An ancestor of a final path that leads elsewhere has changed since: nothing is trusted.
        if (!security || !same_path(security->final_path, folder)) {
            verdict.reason = "无法确认上级目录: " + folder;
            return verdict;
        }
        if (!admin_owned_and_closed(*security, i == 1 ? kChangeOwnFolder : kChangeUpperFolder)) {
            verdict.reason = "上级目录可被普通用户改动: " + folder;
            return verdict;
        }
    }
    verdict.admin_only = true;
    return verdict;
}

bool vanished_under_admin_control(std::string_view path) {
    auto chain = self_and_ancestors(path);
    if (!chain) return false;
    for (size_t i = 1; i < chain->size(); ++i) {
        auto security = platform::read_file_security((*chain)[i]);
        if (security) return admin_owned_and_closed(*security, kCreateOrDelete);
        const int code = security.error().code();
        if (code != 2 && code != 3) return false;  // there, but not readable: no proof
    }
    return false;
}

}  // namespace velmora::engine
