#include "support/canned_tool.h"

#include <cstdlib>
#include <thread>

#include "platform/file_system.h"

namespace velmora::testing {

// Lane-specific: copies the built tool to the system folder; returns the Windows path.
Result<std::string> copy_canned_tool(std::string_view file_name);
bool process_running(long pid);

Result<std::string> install_canned_tool(std::string_view file_name, const CannedBehaviour& b) {
    auto path = copy_canned_tool(file_name);
    if (!path) return path;
    std::string conf = "exit=" + std::to_string(b.exit_code) + "\nsleep_ms=" + std::to_string(b.sleep_ms) +
                       "\nchild_sleep_ms=" + std::to_string(b.child_sleep_ms) + "\n";
    for (auto [suffix, bytes] : {std::pair<const char*, const std::string*>{".stdout", &b.out},
                                 {".stderr", &b.err},
                                 {".conf", &conf}}) {
        if (auto s = platform::write_file(*path + suffix, *bytes); !s) return s.error();
    }
    for (const char* suffix : {".args", ".child_pid"}) {
        if (platform::exists(*path + suffix)) (void)platform::remove_file(*path + suffix);
    }
    return path;
}

Result<std::string> canned_tool_args(const std::string& tool_path) {
    return platform::read_file(tool_path + ".args");
}

long canned_tool_child_pid(const std::string& tool_path) {
    auto text = platform::read_file(tool_path + ".child_pid");
    return text ? std::strtol(text->c_str(), nullptr, 10) : 0;
}

bool wait_process_gone(long pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (process_running(pid)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace velmora::testing
