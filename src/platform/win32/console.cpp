#include "platform/console.h"

#include <io.h>
#include <windows.h>

#include "platform/win32/wide.h"

namespace velmora::platform {
namespace {

// A console gets the text as UTF-16 (independent of its code page); a file or pipe gets the
// UTF-8 bytes through the C runtime's descriptor.
void write_to(DWORD which, int fd, std::string_view text) {
    HANDLE h = ::GetStdHandle(which);
    DWORD mode = 0;
    if (h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode)) {
        std::wstring wide = win32::utf8_to_wide(text).value_or(std::wstring());
        DWORD written = 0;
        ::WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    while (!text.empty()) {
        int n = ::_write(fd, text.data(), static_cast<unsigned>(text.size()));
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

void enable_colours(DWORD which) {
    HANDLE h = ::GetStdHandle(which);
    DWORD mode = 0;
    if (h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode))
        ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

}  // namespace

void prepare_console() {
    ::SetConsoleOutputCP(CP_UTF8);
    enable_colours(STD_OUTPUT_HANDLE);
    enable_colours(STD_ERROR_HANDLE);
}

void write_stdout(std::string_view text) {
    write_to(STD_OUTPUT_HANDLE, 1, text);
}
void write_stderr(std::string_view text) {
    write_to(STD_ERROR_HANDLE, 2, text);
}

}  // namespace velmora::platform
