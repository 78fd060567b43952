#include "engine/safety/machine_variables.h"

#include "platform/process.h"
#include "platform/registry.h"
#include "utils/percent_variables.h"
#include "utils/unicode_lower.h"

namespace velmora::engine {
namespace {

using platform::RegistryRoot;

constexpr std::string_view kCurrentVersion = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr std::string_view kProfileList = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
constexpr std::string_view kSessionEnvironment =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

std::optional<std::string> text_of(const platform::RegistryKey& key, std::string_view name) {
    auto text = platform::read_registry_text(key, name);
    if (!text) return std::nullopt;
    return std::move(text->text);
}

}  // namespace

MachineVariables MachineVariables::read() {
    MachineVariables vars;
    if (auto windows = platform::windows_directory(); windows && windows->size() >= 2) {
        vars.add("SystemRoot", *windows);
        vars.add("windir", *windows);
        vars.add("SystemDrive", windows->substr(0, 2));
    }
    if (auto key = platform::open_registry_key(RegistryRoot::LocalMachine, kCurrentVersion)) {
        const auto program_files = text_of(*key, "ProgramFilesDir");
        if (program_files) vars.add("ProgramFiles", *program_files);
        if (auto x86 = text_of(*key, "ProgramFilesDir (x86)")) vars.add("ProgramFiles(x86)", *x86);
        if (auto w6432 = text_of(*key, "ProgramW6432Dir"); w6432 && !w6432->empty())
            vars.add("ProgramW6432", *w6432);
        else if (program_files)
            vars.add("ProgramW6432", *program_files);
        if (auto common = text_of(*key, "CommonFilesDir")) vars.add("CommonProgramFiles", *common);
        if (auto common_x86 = text_of(*key, "CommonFilesDir (x86)"))
            vars.add("CommonProgramFiles(x86)", *common_x86);
    }
    if (auto key = platform::open_registry_key(RegistryRoot::LocalMachine, kProfileList)) {
        if (auto data = text_of(*key, "ProgramData")) {
            vars.add("ProgramData", *data);
            vars.add("ALLUSERSPROFILE", *data);
        }
        if (auto pub = text_of(*key, "Public")) vars.add("PUBLIC", *pub);
    }
    if (auto key = platform::open_registry_key(RegistryRoot::LocalMachine, kSessionEnvironment)) {
        for (uint32_t index = 0;; ++index) {
            auto name = key->enum_value_name(index);
            if (!name) break;
            if (!name->converted || name->name.empty()) continue;
            if (auto text = text_of(*key, name->name)) vars.add(name->name, *text);
        }
    }
    return vars;
}

std::optional<std::string> MachineVariables::value(std::string_view name) const {
    for (const auto& [known, value] : table_)
        if (utils::equal_ascii_nocase(known, name)) return value;
    return std::nullopt;
}

std::optional<std::string> MachineVariables::expand(std::string_view text) const {
    auto expanded =
        utils::expand_percent_variables(text, [this](std::string_view name) { return value(name); });
    if (!expanded.every_name_known) return std::nullopt;
    return std::move(expanded.text);
}

void MachineVariables::add(std::string_view name, std::string_view text) {
    if (value(name)) return;
    auto expanded = expand(text);
    if (!expanded || expanded->empty()) return;
    table_.emplace_back(std::string(name), std::move(*expanded));
}

}  // namespace velmora::engine
