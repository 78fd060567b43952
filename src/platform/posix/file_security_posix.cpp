// The security of the simulated machine's files, from machine.json (see file_security.h).
#include "platform/checked_delete.h"
#include "platform/file_security.h"
#include "platform/file_system.h"
#include "platform/posix/machine_json.h"

namespace velmora::platform {
namespace {

constexpr std::string_view kSystemSid = "S-1-5-18";
constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";
constexpr std::string_view kUsersSid = "S-1-5-32-545";
constexpr std::string_view kAuthenticatedUsersSid = "S-1-5-11";

constexpr uint32_t kFullControl = 0x1f01ff;
constexpr uint32_t kReadAndExecute = 0x1200a9;
constexpr uint32_t kModify = 0x1301bf;

bool listed_in(const Json& doc, const char* key, const std::string& path) {
    if (!doc.contains(key) || !doc[key].is_array()) return false;
    for (const auto& place : doc[key])
        if (place.is_string() && sim::windows_path_within(path, place.get<std::string>())) return true;
    return false;
}

}  // namespace

Result<FileSecurity> read_file_security(std::string_view path) {
    auto final_path = resolve_final_path(path);
    if (!final_path) return final_path.error();
    auto info = metadata(*final_path);
    if (!info) return info.error();
    auto doc = sim::read_machine_json();
    if (!doc) return doc.error();

    FileSecurity out;
    out.final_path = *final_path;
    out.is_directory = info->attributes.is_directory;
    out.owner_sid = std::string(kAdministratorsSid);
    if (doc->contains("folder_owners") && (*doc)["folder_owners"].is_object()) {
        for (const auto& [place, sid] : (*doc)["folder_owners"].items())
            if (sid.is_string() && sim::same_windows_path(place, out.final_path))
                out.owner_sid = sid.get<std::string>();
    }
    out.allowed = {{std::string(kSystemSid), kFullControl, false},
                   {std::string(kAdministratorsSid), kFullControl, false},
                   {std::string(kUsersSid), kReadAndExecute, false}};
    if (out.final_path.size() == 3) {  // a drive root, "C:\"
        out.allowed.push_back({std::string(kAuthenticatedUsersSid), kRightAddSubfolder, false});
        out.allowed.push_back({std::string(kAuthenticatedUsersSid), kModify, true});
    }
    if (listed_in(*doc, "writable_by_users", out.final_path))
        out.allowed.push_back({std::string(kAuthenticatedUsersSid), kModify, false});
    return out;
}

}  // namespace velmora::platform
