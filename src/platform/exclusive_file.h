// Files that no other process may change while the program works with them.
//
// NewFile: a file that did not exist before (an existing one is never reused), written piece by
// piece. HeldFile: a file opened for reading that other processes may read but neither write
// nor rename nor delete until it is closed (posix: an open descriptor; what it reads and what
// starts from it stays the checked content whatever happens to the name).
//
// win32: CreateFileW with CREATE_NEW / sharing FILE_SHARE_READ only. posix: the simulated
// machine; a new file is created executable (mode 0755), as every file is on Windows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace velmora::platform {

class NewFile {
public:
    virtual ~NewFile() = default;
    virtual Status write(std::string_view bytes) = 0;
    // Flushes and closes; later writes fail.
    virtual Status close() = 0;
};

Result<std::unique_ptr<NewFile>> create_new_file(std::string_view path);

class HeldFile {
public:
    virtual ~HeldFile() = default;
    // Reads the next bytes from the current position; 0 at the end.
    virtual Result<size_t> read(char* buffer, size_t capacity) = 0;
    // Back to the first byte.
    virtual Status rewind() = 0;
    virtual const std::string& path() const = 0;
    // The platform's handle (posix: the descriptor; win32: the HANDLE), for the launch facility.
    virtual intptr_t native_handle() const = 0;
};

Result<std::unique_ptr<HeldFile>> hold_file(std::string_view path);

// Splits a parameter text the way Windows' command-line parser splits the arguments after the
// program: blanks separate, double quotes group, backslashes escape only before a quote.
std::vector<std::string> split_windows_parameters(std::string_view text);

}  // namespace velmora::platform
