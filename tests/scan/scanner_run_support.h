// Runs one scanner the way a scan task does and keeps what it sent.
#pragma once

#include <string>
#include <vector>

#include "engine/scan/scanner.h"

namespace velmora::testing {

struct ScannerRun {
    engine::ScanCategory category;
    std::vector<engine::ScanProgressEvent> progress;
};

// Scans with a fresh context (session "sid") and collects every progress record. With
// `receiver_gone` the receiving end is closed first, so every send fails.
ScannerRun run_scanner(engine::Scanner& scanner, const engine::ScanConfig& config = {},
                       bool receiver_gone = false);

// The paths of the items, in order.
std::vector<std::string> item_paths(const engine::ScanCategory& category);

#ifndef _WIN32
// The host path behind a Windows path of the simulated machine ("C:\a" -> $ROOT/C/a).
std::string host_path(const std::string& windows_path);
// The Windows path of a host path inside the simulated machine.
std::string windows_path(const std::string& host);
// The lines a shell command prints.
std::vector<std::string> shell_lines(const std::string& command);
// Makes a sparse file of `size` bytes (and its folders).
void sparse_file(const std::string& windows_path, uint64_t size);
#endif

}  // namespace velmora::testing
