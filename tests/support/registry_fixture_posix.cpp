#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "support/registry_fixture.h"

namespace velmora::testing {
namespace fs = std::filesystem;

namespace {

fs::path hive_file(platform::RegistryRoot root) {
    const char* machine = ::getenv("VELMORA_SIM_ROOT");
    return fs::path(machine ? machine : "") / "registry" /
           (root == platform::RegistryRoot::LocalMachine ? "HKLM.reg" : "HKCU.reg");
}

}  // namespace

RegistryFixture::RegistryFixture(const std::string& reg_file, platform::RegistryRoot root,
                                 std::vector<std::string> cleanup_keys)
    : root_(root), cleanup_keys_(std::move(cleanup_keys)) {
    const char* machine = ::getenv("VELMORA_SIM_ROOT");
    if (!machine || !*machine) {
        error_ = "VELMORA_SIM_ROOT is not set";
        return;
    }
    std::error_code ec;
    fs::create_directories(hive_file(root).parent_path(), ec);
    fs::copy_file(reg_file, hive_file(root), fs::copy_options::overwrite_existing, ec);
    if (ec) error_ = "cannot copy " + reg_file + ": " + ec.message();
}

RegistryFixture::~RegistryFixture() {
    std::error_code ignored;
    fs::remove(hive_file(root_), ignored);
}

}  // namespace velmora::testing
