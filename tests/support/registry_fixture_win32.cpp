#include <algorithm>

#include "platform/process.h"
#include "support/registry_fixture.h"
#include "support/subprocess.h"

namespace velmora::testing {
namespace {

std::string reg_exe() {
    auto system = platform::system_directory();
    return (system ? *system : std::string("C:\\windows\\system32")) + "\\reg.exe";
}

}  // namespace

RegistryFixture::RegistryFixture(const std::string& reg_file, platform::RegistryRoot root,
                                 std::vector<std::string> cleanup_keys)
    : root_(root), cleanup_keys_(std::move(cleanup_keys)) {
    ProcessOutcome outcome = run_program(reg_exe(), {"import", reg_file});
    if (outcome.exit_code != 0)
        error_ = "reg.exe import " + reg_file + " exited with " + std::to_string(outcome.exit_code) + ": " +
                 outcome.out + outcome.err;
}

RegistryFixture::~RegistryFixture() {
    for (const auto& key : cleanup_keys_) run_program(reg_exe(), {"delete", key, "/f"});
}

}  // namespace velmora::testing
