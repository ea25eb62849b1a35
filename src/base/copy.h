// SPDX-License-Identifier: MIT
/* Copies of short byte runs without a call into the C library. */
#ifndef ZQ_COPY_H
#define ZQ_COPY_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* memcpy, out of line: longer pieces. */
extern "C" void zqCopyLong(char *to, const char *from, size_t len);

/* Copies len bytes, sizeof(Word) <= len <= 2 * sizeof(Word), as two words,
 * one from each end, which overlap where len is less. */
/* C++ even where a C block includes this header. */
extern "C++" template <typename Word> inline void zqCopyEnds(char *to, const char *from, size_t len) {
    Word a, b;
    memcpy(&a, from, sizeof a);
    memcpy(&b, from + len - sizeof b, sizeof b);
    memcpy(to, &a, sizeof a);
    memcpy(to + len - sizeof b, &b, sizeof b);
}

/* Copies len bytes; the short pieces most of a page is made of are copied
 * here, without a call into the C library. */
static inline void zqCopyBytes(char *to, const char *from, size_t len) {
    if (len <= 16) {
        if (len >= 8) {
            zqCopyEnds<uint64_t>(to, from, len);
        } else if (len >= 4) {
            zqCopyEnds<uint32_t>(to, from, len);
        } else if (len >= 2) {
            zqCopyEnds<uint16_t>(to, from, len);
        } else if (len > 0) {
            to[0] = from[0];
        }
    } else if (len <= 32) {
        uint64_t a, b, c, d;
        memcpy(&a, from, 8);
        memcpy(&b, from + 8, 8);
        memcpy(&c, from + len - 16, 8);
        memcpy(&d, from + len - 8, 8);
        memcpy(to, &a, 8);
        memcpy(to + 8, &b, 8);
        memcpy(to + len - 16, &c, 8);
        memcpy(to + len - 8, &d, 8);
    } else {
        zqCopyLong(to, from, len);
    }
}

#endif
