// SPDX-License-Identifier: MIT
// A whole buffer to a descriptor, for every program, the device's too: only
// the system call and errno, so a signal handler may use it.
#ifndef ZQ_TOOLS_IO_H
#define ZQ_TOOLS_IO_H

#include <errno.h>
#include <stddef.h>
#include <unistd.h>

namespace zqio {

// How many of the n bytes went out: all, or fewer where the descriptor
// failed (errno says why) or took no more. An interrupted write is tried
// again.
inline size_t writeAll(int fd, const void *data, size_t n) {
    const char *p = static_cast<const char *>(data);
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(fd, p + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    return done;
}

} // namespace zqio

#endif
