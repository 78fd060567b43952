// Reading the Uninstall keys.
#include <algorithm>

#include "commands/apps.h"
#include "platform/environment.h"
#include "utils/unicode_text.h"

namespace velmora::commands {

using utils::trim_unicode;

const std::vector<AppSource>& app_sources() {
    static const std::vector<AppSource> sources = {
        {"HKLM64", platform::RegistryRoot::LocalMachine,
         "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
        {"HKLM32", platform::RegistryRoot::LocalMachine,
         "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
        {"HKCU", platform::RegistryRoot::CurrentUser,
         "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    };
    return sources;
}

std::optional<std::string> read_registry_string(const platform::RegistryKey& key, std::string_view name,
                                                const engine::MachineVariables* machine) {
    auto value = platform::read_registry_text(key, name);
    if (!value) return std::nullopt;
    if (!value->expandable || value->text.find('%') == std::string::npos) return std::move(value->text);
    if (machine) return machine->expand(value->text).value_or(value->text);
    uint32_t buffer = static_cast<uint32_t>(value->text.size()) + 1;
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto expanded = platform::expand_environment_strings(value->text, buffer);
        if (expanded.fits(buffer)) return expanded.text;
        if (expanded.units_needed <= buffer) break;  // failed: the text stays as stored
        buffer = expanded.units_needed;
    }
    return std::move(value->text);
}

std::optional<uint32_t> read_registry_dword(const platform::RegistryKey& key, std::string_view name) {
    auto value = key.query_value(name, 4);
    if (!value || value->type != platform::kRegDword || value->data.size() != 4) return std::nullopt;
    const auto& d = value->data;
    return static_cast<uint32_t>(d[0]) | (static_cast<uint32_t>(d[1]) << 8) |
           (static_cast<uint32_t>(d[2]) << 16) | (static_cast<uint32_t>(d[3]) << 24);
}

std::optional<UninstallEntry> read_uninstall_entry(platform::RegistryRoot root, std::string_view subkey,
                                                   const engine::MachineVariables& machine) {
    auto key = platform::open_registry_key(root, subkey);
    if (!key) return std::nullopt;
    // HKLM's texts take the machine's own variables; the user's own entries the user's.
    const engine::MachineVariables* vars = root == platform::RegistryRoot::LocalMachine ? &machine : nullptr;
    auto string = [&](const char* name) { return read_registry_string(*key, name, vars); };
    auto text = [&](const char* name) { return string(name).value_or(std::string()); };
    auto name = string("DisplayName");
    const auto system_component = read_registry_dword(*key, "SystemComponent");
    const auto size_kib = read_registry_dword(*key, "EstimatedSize");
    if (system_component == 1u) return std::nullopt;
    if (!name || trim_unicode(*name).empty()) return std::nullopt;
    UninstallEntry entry;
    entry.name = *name;
    entry.publisher = text("Publisher");
    entry.version = text("DisplayVersion");
    entry.install_date = text("InstallDate");
    entry.install_location = text("InstallLocation");
    entry.display_icon = text("DisplayIcon");
    entry.uninstall_string = string("UninstallString");
    entry.size_bytes = size_kib ? static_cast<uint64_t>(*size_kib) * 1024 : 0;
    return entry;
}

}  // namespace velmora::commands
