#include "platform/console.h"

#include <errno.h>
#include <unistd.h>

namespace velmora::platform {
namespace {

void write_fd(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

void prepare_console() {}
void write_stdout(std::string_view text) {
    write_fd(STDOUT_FILENO, text);
}
void write_stderr(std::string_view text) {
    write_fd(STDERR_FILENO, text);
}

}  // namespace velmora::platform
