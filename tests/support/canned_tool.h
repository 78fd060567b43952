// The canned tool (tools/canned_tool.cpp) as a stand-in for Windows' own console tools.
// posix lane: a fresh simulated machine per ToolMachine, the tool copied into its System32.
// win32 lane (under Wine): the tool copied into the prefix's real system folder.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace velmora::testing {

// The machine the tools run on. posix: a temporary simulated machine named by
// VELMORA_SIM_ROOT for the object's life. win32: the machine itself.
class ToolMachine {
public:
    ToolMachine();
    ~ToolMachine();
    ToolMachine(const ToolMachine&) = delete;
    ToolMachine& operator=(const ToolMachine&) = delete;

    // posix: the host folder of the simulated machine; win32: empty.
    const std::string& host_root() const { return host_root_; }

private:
    std::string host_root_;
    std::string previous_root_;
    bool had_previous_root_ = false;
};

// Something the tool does to the machine before it prints: {"delete", "C:\\hiberfil.sys"}
// deletes that file. The names are the tool's actions (tools/canned_tool.cpp, kActions).
struct CannedAction {
    std::string name;
    std::string value;
};

// A behaviour chosen by the arguments: `args` is matched against the run's arguments joined by
// single spaces ("*" stands for any text, letters without regard to case).
struct CannedCase {
    std::string args;
    std::string out;
    std::string err;
    int exit_code = 0;
    long sleep_ms = 0;
    long child_sleep_ms = 0;
    std::vector<CannedAction> actions;
    long repeat = 1;  // how many times the output is printed; -1: until the tool is ended
};

struct CannedBehaviour {
    std::string out;  // bytes printed on standard output
    std::string err;  // bytes printed on standard error
    int exit_code = 0;
    long sleep_ms = 0;        // how long the tool runs after printing
    long child_sleep_ms = 0;  // when > 0, a child holding the output streams sleeps this long
    // Tried in order before the fields above; the first case whose pattern matches is used.
    std::vector<CannedCase> cases;
    long repeat = 1;  // how many times the output is printed; -1: until the tool is ended
};

// Tools whose output passes the 16 MiB bound of a captured stream: printing for ever on
// standard output (with a child that holds the pipes too), for ever on standard error, and
// 17 MiB before a clean exit. `forever`: the run has a child to be ended with the tool.
struct OutputFlood {
    const char* name;
    CannedBehaviour behaviour;
    bool forever;
};
std::vector<OutputFlood> output_floods();

// Copies the canned tool into the system folder as `file_name` ("vssadmin.exe") and gives it
// the behaviour. Returns the tool's Windows path.
Result<std::string> install_canned_tool(std::string_view file_name, const CannedBehaviour& behaviour);

// win32 lane: copies the canned tool to any path of the machine (to plant a look-alike).
Status copy_canned_tool_to(const std::string& windows_path);

// The arguments the tool received on its last run, one per line.
Result<std::string> canned_tool_args(const std::string& tool_path);

// The arguments of every run since the tool was installed, oldest first.
std::vector<std::vector<std::string>> canned_tool_runs(const std::string& tool_path);

// The bytes of a tool transcript in tests/fixtures/tools ("dism-analyze-en.txt").
Result<std::string> tool_fixture(std::string_view name);

// The process id of the child the tool started on its last run (0 when none).
long canned_tool_child_pid(const std::string& tool_path);

// Waits (up to `limit`) until the process has ended. True when it has.
bool wait_process_gone(long pid, std::chrono::milliseconds limit);

}  // namespace velmora::testing
