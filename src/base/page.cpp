// SPDX-License-Identifier: MIT
// The page's writes to the run's output descriptor.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "base/page.h"

// The loop only finishes a write that a signal or a full pipe cut short, so
// no page bytes are lost; a failed write loses its bytes and the page goes on.
static void writeOut(const char *data, size_t len) {
    while (len > 0) {
        ssize_t n = write(inpr->outputFd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (n == 0) return;
        data += n;
        len -= static_cast<size_t>(n);
    }
}

#if ZQ_OUTPUT_BUFFER > 0
void zqFlushOut(void) {
    if (zqOutLength == 0) return;
    size_t n = zqOutLength;
    zqOutLength = 0;
    writeOut(zqOutBuf, n);
}

void zqWriteOutFull(const char *data, size_t len) {
    zqFlushOut();
    if (len > sizeof zqOutBuf) {
        writeOut(data, len);
        return;
    }
    memcpy(zqOutBuf, data, len);
    zqOutLength = len;
}
#else
// What the first write of a piece left: a retry, the rest, or nothing.
void zqFinishWrite(const char *data, size_t len, ssize_t written) {
    if (written < 0) {
        if (errno == EINTR) writeOut(data, len);
        return;
    }
    if (written > 0) writeOut(data + written, len - static_cast<size_t>(written));
}
#endif
