#include "support/canned_tool.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/file_system.h"

namespace velmora::testing {

// Lane-specific: copies the built tool to the system folder; returns the Windows path.
Result<std::string> copy_canned_tool(std::string_view file_name);
bool process_running(long pid);

namespace {

std::string file_name_of(const std::string& windows_path) {
    return windows_path.substr(windows_path.find_last_of('\\') + 1);
}

}  // namespace

std::vector<OutputFlood> output_floods() {
    const std::string mebibyte(1 << 20, 'x');
    CannedBehaviour out_forever, err_forever, then_exit;
    out_forever.out = mebibyte;
    out_forever.repeat = -1;
    out_forever.child_sleep_ms = 60000;
    err_forever.err = mebibyte;
    err_forever.repeat = -1;
    err_forever.child_sleep_ms = 60000;
    then_exit.out = mebibyte;
    then_exit.repeat = 17;
    return {{"standard output for ever", out_forever, true},
            {"standard error for ever", err_forever, true},
            {"17 MiB, then exit 0", then_exit, false}};
}

Result<std::string> install_canned_tool(std::string_view file_name, const CannedBehaviour& b) {
    auto path = copy_canned_tool(file_name);
    if (!path) return path;
    std::string conf = "exit=" + std::to_string(b.exit_code) + "\nsleep_ms=" + std::to_string(b.sleep_ms) +
                       "\nchild_sleep_ms=" + std::to_string(b.child_sleep_ms) +
                       "\nrepeat=" + std::to_string(b.repeat) + "\n";
    std::vector<std::pair<std::string, const std::string*>> files = {{".stdout", &b.out},
                                                                     {".stderr", &b.err}};
    for (size_t i = 0; i < b.cases.size(); ++i) {
        const CannedCase& c = b.cases[i];
        const std::string stem = ".case" + std::to_string(i);
        conf += "case=" + c.args + "\nexit=" + std::to_string(c.exit_code) +
                "\nsleep_ms=" + std::to_string(c.sleep_ms) +
                "\nchild_sleep_ms=" + std::to_string(c.child_sleep_ms) +
                "\nrepeat=" + std::to_string(c.repeat) + "\nstdout=" + file_name_of(*path) + stem +
                ".stdout\nstderr=" + file_name_of(*path) + stem + ".stderr\n";
        for (const auto& a : c.actions) conf += a.name + "=" + a.value + "\n";
        files.push_back({stem + ".stdout", &c.out});
        files.push_back({stem + ".stderr", &c.err});
    }
    files.push_back({".conf", &conf});
    for (const auto& [suffix, bytes] : files) {
        if (auto s = platform::write_file(*path + suffix, *bytes); !s) return s.error();
    }
    // The records of earlier runs go. A tool that has just ended may still hold one for a moment
    // under Wine, so a failed removal is tried again (bounded) rather than left to mix old runs in.
    for (const char* suffix : {".args", ".runs", ".child_pid"}) {
        for (int attempt = 0; platform::exists(*path + suffix); ++attempt) {
            if (platform::remove_file(*path + suffix).ok()) break;
            if (attempt >= 200) return Error("cannot remove the record " + *path + suffix);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return path;
}

std::vector<std::vector<std::string>> canned_tool_runs(const std::string& tool_path) {
    std::vector<std::vector<std::string>> runs;
    auto text = platform::read_file(tool_path + ".runs");
    if (!text) return runs;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> args;
        size_t pos = 0;
        while (!line.empty()) {
            const size_t tab = line.find('\t', pos);
            args.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
            if (tab == std::string::npos) break;
            pos = tab + 1;
        }
        runs.push_back(std::move(args));
    }
    return runs;
}

Result<std::string> tool_fixture(std::string_view name) {
#ifdef _WIN32
    const std::string path = std::string(VELMORA_TEST_FIXTURES) + "\\tools\\" + std::string(name);
#else
    const std::string path = std::string(VELMORA_TEST_FIXTURES) + "/tools/" + std::string(name);
#endif
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error("cannot read fixture " + path);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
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
