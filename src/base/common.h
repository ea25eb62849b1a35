/* Shared internal declarations: allocation, fixed paths, the log. */
#ifndef ZQ_COMMON_H
#define ZQ_COMMON_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "base/messages.h"

#define ZQ_BEGIN_DECLS extern "C" {
#define ZQ_END_DECLS }
#define ZQ_EXPORT __attribute__((visibility("default")))
#define ZQ_PRINTF(a, b) __attribute__((format(printf, a, b)))

ZQ_BEGIN_DECLS

/* All library memory goes through these, so a test build can fail the Nth
 * allocation. Records are zero-filled with zqCalloc. */
void *zqMalloc(size_t size);
void *zqCalloc(size_t count, size_t size);
void *zqRealloc(void *ptr, size_t size);
void zqFree(void *ptr);
char *zqStrdup(const char *text);

/* Whether a body may run one more iteration: always in the shipped library.
 * The test build bounds the iterations (tests/support), so that a fuzzer is
 * not held up by loops that are long by design. */
#ifdef ZQ_TEST_HOOKS
int32_t zqIterationAllowed(void);
#else
static inline int32_t zqIterationAllowed(void) { return 1; }
#endif

/* The root prefix that every fixed path is built from (empty on a device). */
extern const char zqRootPrefix[];

/* Writes prefix + fixedPath into buf; returns buf. */
const char *zqRootPath(char *buf, size_t size, const char *fixedPath);

/* Format one message into the log buffer (cut at 499 characters) and write it
 * with one write; does nothing while the log is closed. */
void zqLog(const char *format, ...) ZQ_PRINTF(1, 2);

/* The tooltip mode read from the kernel command line: -1, 0, 1 or 2. */
int32_t getTooltipVar(void);

/* Open and close the process-wide log. */
void zqOpenLog(int32_t tooltipMode);
void zqCloseLog(void);

/* File name of the current include level, for messages; "" when none. */
const char *zqCurrentFileName(void);

/* Process times in clock ticks: returns the elapsed clock, fills user and
 * system time. */
uint32_t zqTimes(uint32_t *user, uint32_t *system, uint32_t *childUser, uint32_t *childSystem);

/* zqWriteOut takes a piece of the page for the run's output descriptor.
 * Without an output buffer (ZQ_OUTPUT_BUFFER 0) it is written at once with
 * one write; with one, pieces are collected and written when the next does
 * not fit, and a piece larger than the buffer is written on its own.
 *
 * zqFlushOut writes what the output buffer holds. It is called before every
 * host callback, before Run returns and before any other write to the
 * descriptor, so that the page keeps its order relative to what the host
 * writes. */
/* memcpy, out of line: longer pieces. */
void zqCopyLong(char *to, const char *from, size_t len);

/* Copies len bytes, sizeof(Word) <= len <= 2 * sizeof(Word), as two words,
 * one from each end, which overlap where len is less. */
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

static_assert(ZQ_OUTPUT_BUFFER == 0 || ZQ_OUTPUT_BUFFER >= 64, "ZQ_OUTPUT_BUFFER is 0 or at least 64");
#if ZQ_OUTPUT_BUFFER > 0
void zqFlushOut(void);
/* A piece that does not fit behind what the buffer holds. */
void zqWriteOutFull(const char *data, size_t len);
extern char zqOutBuf[ZQ_OUTPUT_BUFFER];
extern size_t zqOutLength;
/* Inline: it runs for every piece of the page. */
static inline void zqWriteOut(const char *data, size_t len) {
    if (len <= ZQ_OUTPUT_BUFFER - zqOutLength) {
        zqCopyBytes(zqOutBuf + zqOutLength, data, len);
        zqOutLength += len;
    } else {
        zqWriteOutFull(data, len);
    }
}
#else
/* zqWriteOut is inline in base/interp.h: it reads the run's descriptor. */
static inline void zqFlushOut(void) {}
#endif

extern ZQ_EXPORT int32_t logfileFd;
extern ZQ_EXPORT char *logfileBuf;

ZQ_END_DECLS

#define ZQ_LOG_BUF_SIZE 500

#endif
