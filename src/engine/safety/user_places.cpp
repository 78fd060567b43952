#include "engine/safety/user_places.h"

#include "engine/scan/profile_places.h"
#include "engine/scan/profile_scanner.h"
#include "platform/accounts.h"
#include "platform/checked_delete.h"
#include "platform/drives.h"
#include "platform/environment.h"
#include "platform/system_places.h"
#include "utils/log.h"
#include "utils/plain_path.h"
#include "utils/unicode_lower.h"
#include "utils/winpath.h"

namespace velmora::engine {
namespace {

static constexpr std::string_view kLogTarget = "velmora::engine::user_places";

// The text without trailing separators (a drive root keeps its own), "/" as "\".
std::string trimmed(std::string_view path) {
    std::string out = utils::winpath::to_backslashes(path);
    while (out.size() > 3 && out.back() == '\\') out.pop_back();
    return out;
}

// `inner` is `outer` or lies below it, compared as the guard compares paths.
bool at_or_below(std::string_view inner, std::string_view outer) {
    const std::string i = utils::winpath::normalize_for_compare(inner);
    const std::string o = utils::winpath::normalize_for_compare(outer);
    if (o.empty()) return false;
    if (i == o) return true;
    const std::string prefix = o.back() == '\\' ? o : o + "\\";
    return i.size() > prefix.size() && i.starts_with(prefix);
}

}  // namespace

std::optional<std::string> final_place(std::string_view path) {
    if (!utils::is_plain_windows_path(path)) return std::nullopt;
    std::string head = trimmed(path);
    std::string rest;  // the components that were not found, in order
    for (;;) {
        auto resolved = platform::resolve_final_path(head);
        if (resolved)
            return rest.empty() ? trimmed(*resolved) : utils::winpath::join(trimmed(*resolved), rest);
        // A missing entry, or one another process holds open: its folder tells where it is.
        if (!platform::names_nothing(resolved.error()) && !platform::held_by_another(resolved.error()))
            return std::nullopt;
        if (head.size() <= 3) return std::nullopt;  // the drive itself is not there
        const size_t slash = head.find_last_of('\\');
        const std::string name = head.substr(slash + 1);
        rest = rest.empty() ? name : name + "\\" + rest;
        head.resize(slash == 2 ? 3 : slash);
    }
}

UserPlaces UserPlaces::read(Report report) {
    UserPlaces places;
    if (auto system = platform::system_places()) places.system_drive_ = system->system_drive;
    if (auto sid = platform::current_user_sid()) {
        places.sid_ = *sid;
        if (auto image = read_profile_image_path(*sid))
            places.profile_ = final_place(plain_profile_path(*image));
    }
    bool no_profile_told = false;
    for (std::string_view name : kUserVariables) {
        auto value = platform::env_var(name);
        if (!value || value->empty()) continue;
        if (!places.profile_) {
            if (report == Report::Warn && !no_profile_told) VLOG_WARN(std::string(kNoProfileWarning));
            no_profile_told = true;
            continue;
        }
        if (places.is_user_place(*value)) {
            places.counted_.emplace_back(std::string(name), *value);
        } else if (report == Report::Warn) {
            VLOG_WARN(std::string(kRefusedVariableWarning) + std::string(name) + "=" + *value);
        }
    }
    return places;
}

UserPlaces UserPlaces::stated(std::optional<std::string> sid, std::optional<std::string> own_profile,
                              std::string system_drive,
                              std::vector<std::pair<std::string, std::string>> counted_variables) {
    UserPlaces places;
    places.sid_ = std::move(sid);
    places.profile_ = std::move(own_profile);
    places.system_drive_ = std::move(system_drive);
    places.counted_ = std::move(counted_variables);
    return places;
}

bool UserPlaces::in_own_profile(std::string_view final_path) const {
    return profile_ && at_or_below(final_path, *profile_);
}

bool UserPlaces::in_owned_data_folder(std::string_view final_path) const {
    if (!profile_ || !sid_ || system_drive_.empty()) return false;
    const auto parts = utils::winpath::components(final_path);
    if (parts.size() < 2 || !utils::winpath::is_bare_drive(parts[0])) return false;
    if (utils::equal_ascii_nocase(parts[0], system_drive_)) return false;
    if (platform::drive_type(std::string(parts[0]) + "\\") != platform::kDriveFixed) return false;
    auto owner = platform::owner_sid(final_path);
    return owner && utils::equal_ascii_nocase(*owner, *sid_);
}

bool UserPlaces::is_user_place(std::string_view path) const {
    if (!profile_) return false;
    const auto place = final_place(path);
    return place && (in_own_profile(*place) || in_owned_data_folder(*place));
}

bool UserPlaces::leads_into_own_profile(std::string_view path) const {
    if (!profile_) return false;
    const auto place = final_place(path);
    return place && in_own_profile(*place);
}

utils::TemplateVariables user_variables(const UserPlaces& user) {
    return [&user](std::string_view name) -> utils::TemplateVariable {
        for (std::string_view variable : kUserVariables) {
            if (!utils::equal_ascii_nocase(variable, name)) continue;
            auto value = user.variable(name);
            if (!value) return {utils::TemplateVariable::State::Refused, {}};
            return {utils::TemplateVariable::State::Set, std::move(*value)};
        }
        return utils::environment_variable(name);
    };
}

std::optional<std::string> UserPlaces::variable(std::string_view name) const {
    for (const auto& [counted, value] : counted_)
        if (utils::equal_ascii_nocase(counted, name)) return value;
    return std::nullopt;
}

}  // namespace velmora::engine
