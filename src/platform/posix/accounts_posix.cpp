// Accounts of the simulated machine, from machine.json (see platform/accounts.h).
#include "platform/accounts.h"
#include "platform/file_system.h"
#include "platform/posix/default_user.h"
#include "platform/posix/machine_json.h"
#include "utils/unicode_lower.h"

namespace velmora::platform {
namespace {

constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";

Error none_mapped() {
    return Error("No mapping between account names and security IDs was done. (os error 1332)")
        .set_code(kNoneMapped);
}

AccountKind kind_of(const std::string& text) {
    if (text == "user") return AccountKind::User;
    if (text == "group") return AccountKind::Group;
    if (text == "alias") return AccountKind::Alias;
    if (text == "well_known_group") return AccountKind::WellKnownGroup;
    return AccountKind::Other;
}

// The built-in groups every machine has.
struct BuiltIn {
    std::string_view sid, name;
    AccountKind kind;
};
constexpr BuiltIn kBuiltIns[] = {
    {"S-1-5-18", "NT AUTHORITY\\SYSTEM", AccountKind::WellKnownGroup},
    {"S-1-5-32-544", "BUILTIN\\Administrators", AccountKind::Alias},
    {"S-1-5-32-545", "BUILTIN\\Users", AccountKind::Alias},
};

Result<Json> accounts() {
    auto doc = sim::read_machine_json();
    if (!doc) return doc.error();
    if (!doc->contains("accounts") || !(*doc)["accounts"].is_array()) return Json::array();
    return (*doc)["accounts"];
}

}  // namespace

Result<std::string> owner_sid(std::string_view path) {
    if (!exists(path)) return Error("The system cannot find the file specified. (os error 2)").set_code(2);
    auto doc = sim::read_machine_json();
    if (!doc) return doc.error();
    if (doc->contains("folder_owners") && (*doc)["folder_owners"].is_object()) {
        for (const auto& [place, sid] : (*doc)["folder_owners"].items()) {
            if (sim::same_windows_path(place, path) && sid.is_string()) return sid.get<std::string>();
        }
    }
    return std::string(kAdministratorsSid);
}

Result<Account> lookup_account_sid(std::string_view sid) {
    for (const auto& b : kBuiltIns)
        if (b.sid == sid) return Account{std::string(b.name), b.kind};
    auto list = accounts();
    if (!list) return list.error();
    for (const auto& a : *list) {
        if (a.value("sid", "") == sid) return Account{a.value("name", ""), kind_of(a.value("kind", "user"))};
    }
    return none_mapped();
}

Result<std::string> lookup_account_name(std::string_view name) {
    for (const auto& b : kBuiltIns) {
        const std::string_view full = b.name;
        const std::string_view bare = full.substr(full.find('\\') + 1);
        if (utils::equal_ascii_nocase(bare, name) || utils::equal_ascii_nocase(full, name))
            return std::string(b.sid);
    }
    auto list = accounts();
    if (!list) return list.error();
    for (const auto& a : *list) {
        if (utils::equal_ascii_nocase(a.value("name", ""), name)) return a.value("sid", "");
    }
    return none_mapped();
}

Result<std::string> current_user_sid() {
    auto doc = sim::read_machine_json();
    if (!doc) return doc.error();
    if (!doc->contains("current_user_sid")) return std::string(sim::kDefaultUserSid);
    if ((*doc)["current_user_sid"].is_string()) return (*doc)["current_user_sid"].get<std::string>();
    return Error("machine.json: the current user cannot be told (current_user_sid is not a SID)")
        .set_code(kNoneMapped);
}

}  // namespace velmora::platform
