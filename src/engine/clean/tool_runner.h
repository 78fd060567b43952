// The runner for Windows' tools that the clean executor drives (DISM, vssadmin, powercfg, net):
// a hidden child with a time-out, standard input fed from given bytes or the null device, and
// its output read line by line while it runs, so progress lines reach the page as they come.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace velmora::engine {

struct CommandRunResult {
    enum class Kind {
        Exited,       // the child ended by itself: exit_code and output hold
        TimedOut,     // the child was killed (time-out, or its state could not be read)
        SpawnFailed,  // the child could not be started: spawn_error holds
        // The child printed more than 16 MiB on a stream and was killed with its tree (logged
        // as "<tool> 输出超过 16 MiB，已终止"); the run failed.
        OutputTooLarge,
    };
    Kind kind = Kind::SpawnFailed;
    int32_t exit_code = 0;
    // The whole standard output, line by line decoded as UTF-8 (invalid bytes replaced), each
    // line with its line end.
    std::string output;
    Error spawn_error;
};

// Receives each progress line of the tool (trimmed), on the caller's thread.
using ToolProgress = std::function<void(const std::string& phase)>;

// Runs `program` (an absolute path, or a bare name as the fallback of system32_exe_path) with
// `args`. `input`: bytes written to the child's standard input, then closed; none gives it the
// null device. Standard error is discarded. While the child runs, every 100 ms the lines read
// so far are handed to `progress` when they contain "%" or "=". A line ends at "\n", "\r\n" or
// a lone "\r". A child still running after `timeout_secs`, or printing more than 16 MiB on a
// stream, is killed with what it started.
CommandRunResult run_command_with_timeout(std::string_view program, const std::vector<std::string>& args,
                                          uint64_t timeout_secs,
                                          std::optional<std::string> input = std::nullopt,
                                          ToolProgress progress = nullptr);

// Splits a byte stream into lines at "\n", "\r\n" and a lone "\r", each line keeping its end.
// A "\r" at the end of one piece waits for the next piece to tell which end it is.
class LineSplitter {
public:
    // Appends the lines completed by `bytes` to `lines`.
    void feed(std::string_view bytes, std::vector<std::string>& lines);
    // At the end of the stream: the last, unterminated line (if any).
    void finish(std::vector<std::string>& lines);

private:
    std::string pending_;
};

}  // namespace velmora::engine
