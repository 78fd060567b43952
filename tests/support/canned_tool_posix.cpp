#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/posix/sim_machine.h"
#include "platform/process.h"
#include "support/canned_tool.h"

namespace velmora::testing {

namespace fs = std::filesystem;

ToolMachine::ToolMachine() {
    if (const char* prev = std::getenv("VELMORA_SIM_ROOT")) {
        had_previous_root_ = true;
        previous_root_ = prev;
    }
    std::string templ = (fs::temp_directory_path() / "velmora-machine-XXXXXX").string();
    if (::mkdtemp(templ.data())) host_root_ = templ;
    fs::create_directories(fs::path(host_root_) / "C" / "Windows" / "System32");
    ::setenv("VELMORA_SIM_ROOT", host_root_.c_str(), 1);
}

ToolMachine::~ToolMachine() {
    std::error_code ec;
    if (!host_root_.empty()) fs::remove_all(host_root_, ec);
    if (had_previous_root_)
        ::setenv("VELMORA_SIM_ROOT", previous_root_.c_str(), 1);
    else
        ::unsetenv("VELMORA_SIM_ROOT");
}

Result<std::string> copy_canned_tool(std::string_view file_name) {
    auto dir = platform::system_directory();
    if (!dir) return dir.error();
    const std::string path = *dir + "\\" + std::string(file_name);
    auto host =
        platform::sim::resolve(path, platform::sim::FinalLink::Followed, platform::sim::Missing::AllAllowed);
    if (!host) return host.error();
    std::error_code ec;
    fs::create_directories(fs::path(host->host).parent_path(), ec);
    fs::copy_file(VELMORA_CANNED_TOOL, host->host, fs::copy_options::overwrite_existing, ec);
    if (ec) return Error("copy canned tool: " + ec.message());
    fs::permissions(host->host, fs::perms::owner_all, fs::perm_options::add, ec);
    return path;
}

bool process_running(long pid) {
    if (pid <= 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char state = line[close + 2];
    return state != 'Z' && state != 'X';
}

}  // namespace velmora::testing
