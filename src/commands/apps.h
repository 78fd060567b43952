// The installed applications, from the three Uninstall keys of the registry, and the start of
// an application's own uninstaller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/safety/machine_variables.h"
#include "platform/registry.h"
#include "utils/json.h"

namespace velmora::app {
class CommandContext;
}

namespace velmora::commands {

struct AppSource {
    std::string_view id;  // travels to the page and back
    platform::RegistryRoot root;
    std::string_view subkey;
};

// "HKLM64", "HKLM32", "HKCU", in this order.
const std::vector<AppSource>& app_sources();

struct UninstallEntry {
    std::string name;
    std::string publisher;
    std::string version;
    std::string install_date;
    std::string install_location;
    std::string display_icon;
    std::optional<std::string> uninstall_string;
    uint64_t size_bytes = 0;
};

struct InstalledApp {
    std::string name, publisher, version;
    uint64_t size_bytes = 0;
    std::string install_date;
    bool can_uninstall = false;
    std::string key_name;
    std::string source;
    Json to_json() const;
};

// A text value (REG_SZ or REG_EXPAND_SZ) read whole, up to its first NUL; an expandable one
// with "%" in it expanded: against `machine` when given (the text stays as stored when it names
// a variable the machine lacks), else with the process environment. None when missing, of
// another type or not valid UTF-16.
std::optional<std::string> read_registry_string(const platform::RegistryKey& key, std::string_view name,
                                                const engine::MachineVariables* machine = nullptr);
std::optional<uint32_t> read_registry_dword(const platform::RegistryKey& key, std::string_view name);

// None when the key cannot be opened, is a hidden system component or has no display name. An
// HKLM entry's texts are expanded against the machine's own variables, an HKCU entry's with the
// user's environment.
std::optional<UninstallEntry> read_uninstall_entry(platform::RegistryRoot root, std::string_view subkey,
                                                   const engine::MachineVariables& machine);

// "d", "D:\" and " D: " all become "D:"; none for none.
std::optional<std::string> normalise_drive_filter(const std::optional<std::string>& drive);

// The drive ("D:") a location text names: a quoted path, an icon index, arguments after ".exe"
// are looked through; none for an MsiExec command or a text without a drive.
std::optional<std::string> location_drive(std::string_view candidate);

// Every application, optionally only those that live on the drive, largest first.
std::vector<InstalledApp> list_installed_apps(const std::optional<std::string>& drive);

struct UninstallCommand {
    std::string program;
    std::string parameters;
};
UninstallCommand split_uninstall_command(std::string_view command);

// The program a command names, as it will be started: an absolute path as given; a bare name
// or relative path from the system folder, then the Windows folder (".exe" added when it has no
// extension). None when there is no such file.
std::optional<std::string> resolve_uninstaller(std::string_view program);

void get_installed_apps(app::CommandContext& ctx);
void uninstall_app(app::CommandContext& ctx);

}  // namespace velmora::commands
