// The machine's own values of the Windows variables, for the texts HKLM stores with "%NAME%"
// references (REG_EXPAND_SZ): what Windows and the machine-wide registry say, never the
// environment of the user who started the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::engine {

class MachineVariables {
public:
    using Entry = std::pair<std::string, std::string>;  // name, value

    explicit MachineVariables(std::vector<Entry> table = {}) : table_(std::move(table)) {}

    // The table, in this order: SystemRoot and windir (the Windows folder) and SystemDrive (its
    // drive); the Program Files folders from HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion;
    // ProgramData, ALLUSERSPROFILE and PUBLIC from the ProfileList key; then each value of the
    // Session Manager's Environment key whose name is not taken yet. Each registry text is
    // expanded against the table so far and left out when it is empty or names a variable the
    // table lacks; a place that cannot be read adds nothing.
    static MachineVariables read();

    // The value of `name`, matched without regard to case.
    std::optional<std::string> value(std::string_view name) const;

    // The text with every %NAME% replaced by its value; none when it names a variable the
    // table lacks ("%%" and a lone "%" stay as they are).
    std::optional<std::string> expand(std::string_view text) const;

    const std::vector<Entry>& entries() const { return table_; }

private:
    // Adds the text under `name` unless the name is taken, the text is empty or it cannot be
    // expanded against the table so far.
    void add(std::string_view name, std::string_view text);

    std::vector<Entry> table_;
};

}  // namespace velmora::engine
