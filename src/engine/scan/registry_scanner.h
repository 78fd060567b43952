// The registry scanner: leftovers of uninstalled software, reported as the category `registry`.
// The uninstall pass reads the machine-wide Uninstall keys and flags entries whose install folder
// or uninstaller is gone, and entries that carry neither; the residue pass reports the folders of
// `uninstall_residue` rules whose marker keys are all absent. It only reads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/rules/rule_engine.h"
#include "engine/safety/machine_variables.h"
#include "engine/scan/scanner.h"
#include "platform/registry.h"

namespace velmora::engine {

// The values read from one Uninstall subkey.
struct UninstallEntry {
    std::string display_name;  // DisplayName, or the subkey's name
    std::string key_path;      // "HKLM\<Uninstall key>\<subkey>"
    std::optional<std::string> install_location;
    std::optional<std::string> uninstall_string;
    std::optional<std::string> display_version;
    // The install location or the uninstall command names a variable the machine does not
    // define: the entry's paths are unknown, so nothing can be concluded from them.
    bool unknown_variable = false;
};

// The two Uninstall keys under HKLM, in the order they are read.
inline constexpr std::string_view kUninstallKeys[] = {
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
};

class RegistryScanner final : public Scanner {
public:
    explicit RegistryScanner(std::shared_ptr<const RuleEngine> rules) : rules_(std::move(rules)) {}

    Result<ScanCategory> scan(const ScanContext& context, const ProgressSender& progress) override;
    std::string_view id() const override { return "registry"; }

private:
    std::vector<ScanItem> scan_residue_rules(const std::string& session_id,
                                             const ProgressSender& progress) const;

    std::shared_ptr<const RuleEngine> rules_;
};

// The uninstall pass.
std::vector<ScanItem> scan_uninstall_keys(const std::string& session_id, const ProgressSender& progress);

// A REG_SZ or REG_EXPAND_SZ value as stored (up to its first NUL, invalid UTF-16 replaced);
// none when missing or of another type.
struct RegText {
    std::string text;
    bool expandable = false;
};
std::optional<RegText> read_reg_string(const platform::RegistryKey& key, std::string_view name);

// The values of one opened HKLM Uninstall subkey named `name`, whose path is `key_path`;
// expandable texts are expanded against the machine's own variables.
UninstallEntry read_uninstall_entry(const platform::RegistryKey& subkey, const std::string& name,
                                    const std::string& key_path, const MachineVariables& machine);

// What the uninstall pass makes of one entry: an item, or none when nothing is wrong with it. A
// missing install folder or uninstaller counts only when no account but an administrator could
// have made it vanish (its nearest existing folder lets no other account create or delete).
std::optional<ScanItem> judge_uninstall_entry(const UninstallEntry& entry);

// The program an uninstall command starts, when it can be told: "msiexec"/"rundll32" commands
// and a quote without its closing one give none.
std::optional<std::string> uninstall_program_path(const std::string& command);

}  // namespace velmora::engine
