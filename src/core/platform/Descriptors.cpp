/*
 * Closes replaced descriptors, writes whole buffers across short writes, and detects terminals.
 */
#include "core/platform/Descriptors.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

void TFd::reset(int fd) {
    if (Fd >= 0) ::close(Fd);
    Fd = fd;
}

int WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write that takes nothing sets no errno; returning ENOSPC keeps the loop from spinning
        // forever.
        if (n == 0) return ENOSPC;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

}  // namespace platform
