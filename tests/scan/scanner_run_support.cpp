#include "scanner_run_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/file_system.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace velmora::testing {

ScannerRun run_scanner(engine::Scanner& scanner, const engine::ScanConfig& config, bool receiver_gone) {
    auto [tx, rx] = engine::make_channel<engine::ScanProgressEvent>();
    if (receiver_gone) rx.close();
    engine::ScanContext context{config, engine::make_cancel_flag(), "sid"};
    auto category = scanner.scan(context, tx);
    EXPECT_TRUE(category.ok());
    tx.release();
    ScannerRun run;
    if (category.ok()) run.category = std::move(category).value();
    for (;;) {
        auto m = rx.recv_timeout(std::chrono::milliseconds(0));
        if (m.status != engine::RecvStatus::Message) break;
        run.progress.push_back(*m.message);
    }
    return run;
}

std::vector<std::string> item_paths(const engine::ScanCategory& category) {
    std::vector<std::string> out;
    for (const auto& item : category.items) out.push_back(item.path);
    return out;
}

#ifndef _WIN32
std::string host_path(const std::string& windows_path) {
    std::string out = std::string(std::getenv("VELMORA_SIM_ROOT")) + "/" + windows_path.substr(0, 1);
    for (char c : windows_path.substr(2)) out += c == '\\' ? '/' : c;
    return out;
}

std::string windows_path(const std::string& host) {
    const std::string root = std::getenv("VELMORA_SIM_ROOT");
    std::string rest = host.substr(root.size() + 1);  // "C/a/b"
    std::string out = rest.substr(0, 1) + ":";
    for (char c : rest.substr(1)) out += c == '/' ? '\\' : c;
    if (out.size() == 2) out += '\\';
    return out;
}

std::vector<std::string> shell_lines(const std::string& command) {
    std::vector<std::string> out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::string line;
    while (std::fgets(buf, sizeof buf, p)) {
        line += buf;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            out.push_back(line);
            line.clear();
        }
    }
    if (!line.empty()) out.push_back(line);
    ::pclose(p);
    return out;
}

void sparse_file(const std::string& windows_path, uint64_t size) {
    const std::string parent = windows_path.substr(0, windows_path.find_last_of('\\'));
    ASSERT_TRUE(platform::create_directories(parent).ok()) << parent;
    ASSERT_TRUE(platform::write_file(windows_path, "").ok()) << windows_path;
    ASSERT_EQ(::truncate(host_path(windows_path).c_str(), static_cast<off_t>(size)), 0) << windows_path;
}
#endif

}  // namespace velmora::testing
