// The runner for Windows' own console tools that the system maintenance commands share, and the
// excerpt of a tool's output that a clean-up result carries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace velmora::commands {

struct CapturedOutput {
    bool success = false;  // the tool's exit code was 0
    // Decoded standard output, then (when standard error is not blank) a line feed and the
    // decoded standard error.
    std::string output;
};

// The excerpt limit, in Unicode scalar values, and the marker appended to a cut excerpt.
inline constexpr size_t kOutputExcerptChars = 500;
inline constexpr std::string_view kOutputExcerptMarker = "…（输出已截断）";

// Runs a tool hidden, with a time-out in seconds, and returns its decoded output. `program` is
// a bare tool name ("vssadmin"), looked up in the system folder only, or an absolute path.
// Each element of `args` is one argument. A failure is one Chinese message (Error::message());
// a tool printing more than 16 MiB on a stream is ended with its tree ("命令 <program> 输出超过
// 16 MiB，已终止").
// Blocks the calling thread for up to the time-out plus one polling interval.
Result<CapturedOutput> run_command_capture(std::string_view program, const std::vector<std::string>& args,
                                           uint64_t timeout_secs);

// The output trimmed and cut to 500 characters (with the marker when cut).
std::string make_output_excerpt(std::string_view output);

}  // namespace velmora::commands
