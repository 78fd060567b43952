// The process's standard output and error streams.
#pragma once

#include <string_view>

namespace velmora::platform {

// Makes the console show UTF-8 text and ANSI colour codes (win32: output code page and virtual
// terminal mode; posix: nothing). Call once at process start.
void prepare_console();

// Writes the bytes to standard output / standard error and flushes; errors are ignored.
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

}  // namespace velmora::platform
