// A .reg file (the text regedit exports) loaded into the registry that the code under test reads.
// Linux lane: the file becomes the hive of the simulated machine (registry/HKLM.reg or HKCU.reg;
// VELMORA_SIM_ROOT must name a machine, e.g. a ScratchMachine's). Windows lane: Wine's own
// reg.exe imports it; at scope end the listed keys are deleted again.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace velmora::testing {

class RegistryFixture {
public:
    // `cleanup_keys`: keys the file creates, as reg.exe names them ("HKLM\SOFTWARE\VelmoraTest").
    RegistryFixture(const std::string& reg_file, platform::RegistryRoot root,
                    std::vector<std::string> cleanup_keys);
    ~RegistryFixture();
    RegistryFixture(const RegistryFixture&) = delete;
    RegistryFixture& operator=(const RegistryFixture&) = delete;

    // Empty when the file was loaded; else what went wrong.
    const std::string& error() const { return error_; }

private:
    platform::RegistryRoot root_;
    std::vector<std::string> cleanup_keys_;
    std::string error_;
};

// A text as a .reg file's quoted string holds it: backslashes and double quotes escaped.
std::string reg_quote(std::string_view text);

// The bytes of a .reg file with this text, UTF-16LE with a byte-order mark, as regedit writes it.
std::string reg_file_bytes(std::string_view text);

}  // namespace velmora::testing
