// SPDX-License-Identifier: MIT
/* The page: every byte of it goes to the run's output descriptor through
 * here.
 *
 * zqWriteOut takes a piece of the page. Without an output buffer
 * (ZQ_OUTPUT_BUFFER 0) it is written at once with one write; with one,
 * pieces are collected and written when the next does not fit, and a piece
 * larger than the buffer is written on its own.
 *
 * zqFlushOut writes what the output buffer holds. It is called before every
 * host callback, before Run returns and before any other write to the
 * descriptor, so that the page keeps its order relative to what the host
 * writes.
 *
 * A walk of pieces for the page keeps where the output buffer's content
 * ends in a local, the page cursor: zqOutLength is set from it before
 * anything else writes or reads the buffer. A loop over many pieces keeps
 * the buffer's end in a local too (pageEnd). Without the buffer the cursor
 * is unused and every piece is a write of its own. */
#ifndef ZQ_PAGE_H
#define ZQ_PAGE_H

#include "base/interp.h"

ZQ_BEGIN_DECLS

#if ZQ_OUTPUT_BUFFER > 0
void zqFlushOut(void);
/* A piece that does not fit behind what the buffer holds. */
void zqWriteOutFull(const char *data, size_t len);
/* The buffer is the running record's (its last field): only a run writes
 * the page, and Run flushes it before it returns. */
#define zqOutBuf (inpr->page.bytes)
#define zqOutLength (inpr->page.length)
/* Inline: it runs for every piece of the page. */
static inline void zqWriteOut(const char *data, size_t len) {
    if (len <= ZQ_OUTPUT_BUFFER - zqOutLength) {
        zqCopyBytes(zqOutBuf + zqOutLength, data, len);
        zqOutLength += len;
    } else {
        zqWriteOutFull(data, len);
    }
}

static inline char *pageCursor(void) { return zqOutBuf + zqOutLength; }
/* Where the buffer ends. A loop that stores bytes at a cursor reads it once
 * into a local: the compiler cannot tell that those stores leave inpr, the
 * record the buffer lies in, as it was, and would read it again after each. */
static inline char *pageEnd(void) { return zqOutBuf + ZQ_OUTPUT_BUFFER; }
static inline void leavePageCursor(char *at) { zqOutLength = static_cast<size_t>(at - zqOutBuf); }
static inline char *writePiece(char *at, const char *data, size_t len) {
    if (len <= static_cast<size_t>(zqOutBuf + ZQ_OUTPUT_BUFFER - at)) {
        zqCopyBytes(at, data, len);
        return at + len;
    }
    leavePageCursor(at);
    zqWriteOutFull(data, len);
    return pageCursor();
}
#else
static inline void zqFlushOut(void) {}
/* Finishes a piece that its first write did not take whole. */
void zqFinishWrite(const char *data, size_t len, ssize_t written);
/* Inline: every piece of the page is one call here, and the common case is
 * one write taking it whole. */
static inline void zqWriteOut(const char *data, size_t len) {
    if (len == 0) return;
    ssize_t n = write(inpr->outputFd, data, len);
    if (n != static_cast<ssize_t>(len)) zqFinishWrite(data, len, n);
}

static inline char *pageCursor(void) { return nullptr; }
static inline char *pageEnd(void) { return nullptr; }
static inline void leavePageCursor(char *) {}
static inline char *writePiece(char *at, const char *data, size_t len) {
    zqWriteOut(data, len);
    return at;
}
#endif

ZQ_END_DECLS

#endif
