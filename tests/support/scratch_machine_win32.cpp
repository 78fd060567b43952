// The Windows lane's scratch folders: a fresh folder in the user's temp folder.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/environment.h"
#include "platform/file_system.h"
#include "support/scratch_machine.h"

namespace velmora::testing {

std::string create_scratch_root() {
    static std::atomic<int> counter{0};
    std::string temp = platform::env_var("TEMP").value_or("C:\\windows\\temp");
    std::string root = temp + "\\velmora-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                       std::to_string(::GetTickCount64()) + "-" + std::to_string(counter++);
    if (!platform::create_directories(root).ok()) std::abort();
    return root;
}

void drop_scratch_root(const std::string& root) {
    remove_tree(root);
}

}  // namespace velmora::testing
