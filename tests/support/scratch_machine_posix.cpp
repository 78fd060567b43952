// The Linux lane's scratch folders: each one is a fresh simulated machine.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/scratch_machine.h"

namespace velmora::testing {

std::string create_scratch_root() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (!made) std::abort();
    std::filesystem::create_directories(std::filesystem::path(made) / "C" / "scratch");
    ::setenv("VELMORA_SIM_ROOT", made, 1);
    return "C:\\scratch";
}

void drop_scratch_root(const std::string& /*root*/) {
    const char* machine = ::getenv("VELMORA_SIM_ROOT");
    if (!machine || !*machine) return;
    std::error_code ignored;
    std::filesystem::remove_all(machine, ignored);
    ::unsetenv("VELMORA_SIM_ROOT");
}

}  // namespace velmora::testing
