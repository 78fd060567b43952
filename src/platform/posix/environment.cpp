// Environment variables, looked up without regard to case as on Windows (an exact match wins).
#include "platform/environment.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/sim_machine.h"
#include "platform/unicode.h"
#include "utils/percent_variables.h"
#include "utils/unicode_lower.h"

extern char** environ;

namespace velmora::platform {
namespace {

bool valid_name(std::string_view name) {
    return !name.empty() && name.find('=') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Every spelling of `name` present in the environment.
std::vector<std::string> spellings(std::string_view name) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry = *e;
        size_t eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        if (utils::equal_ascii_nocase(entry.substr(0, eq), name)) out.emplace_back(entry.substr(0, eq));
    }
    return out;
}

}  // namespace

Result<std::string> env_var(std::string_view name) {
    if (!valid_name(name)) return Error(std::string(kEnvNotPresent)).set_code(kEnvNotPresentCode);
    const char* found = nullptr;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry = *e;
        size_t eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = entry.substr(0, eq);
        if (key == name) {
            found = *e + eq + 1;
            break;
        }
        if (!found && utils::equal_ascii_nocase(key, name)) found = *e + eq + 1;
    }
    if (!found) return Error(std::string(kEnvNotPresent)).set_code(kEnvNotPresentCode);
    std::string value = found;
    if (!is_valid_utf8(value)) return Error(std::string(kEnvNotUnicode)).set_code(kEnvNotUnicodeCode);
    return value;
}

Status set_env_var(std::string_view name, std::string_view value) {
    if (!valid_name(name) || value.find('\0') != std::string_view::npos) return sim::os_error(EINVAL);
    for (const auto& other : spellings(name)) {
        if (other != name) ::unsetenv(other.c_str());
    }
    if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0) return sim::os_error(errno);
    return {};
}

Status unset_env_var(std::string_view name) {
    if (!valid_name(name)) return sim::os_error(EINVAL);
    for (const auto& other : spellings(name)) ::unsetenv(other.c_str());
    return {};
}

// Expanded as ExpandEnvironmentStringsW does (see utils/percent_variables.h).
ExpandedText expand_environment_strings(std::string_view text, uint32_t buffer_units) {
    ExpandedText out;
    std::string expanded =
        utils::expand_percent_variables(text, [](std::string_view name) {
            auto value = env_var(name);
            return value ? std::optional<std::string>(std::move(value).value()) : std::nullopt;
        }).text;
    auto units = utf8_to_utf16_strict(expanded);
    if (!units) return out;
    out.units_needed = static_cast<uint32_t>(units->size() + 1);
    if (out.units_needed <= buffer_units) out.text = std::move(expanded);
    return out;
}

}  // namespace velmora::platform
