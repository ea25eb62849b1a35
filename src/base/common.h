// SPDX-License-Identifier: MIT
/* Shared internal declarations: allocation, fixed paths, the log. */
#ifndef ZQ_COMMON_H
#define ZQ_COMMON_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "base/copy.h"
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

/* The test build names the code that allocates: ZQ_ALLOC_SCOPE(name) at the
 * top of a function (or any block) names every allocation made until the
 * block ends, an inner scope's name winning. The allocation-failure sweep
 * (tests/oom) expects of each name what a failure there must report, so
 * its expectations do not depend on how functions are inlined or moved.
 * Nothing in the shipped library. */
#ifdef ZQ_TEST_HOOKS
extern const char *zqAllocScope;
extern "C++" struct ZqAllocScope {
    const char *outer;
    explicit ZqAllocScope(const char *name) : outer(zqAllocScope) { zqAllocScope = name; }
    ~ZqAllocScope() { zqAllocScope = outer; }
};
#define ZQ_ALLOC_SCOPE(name) ZqAllocScope zqAllocScopeHere(name)
#else
#define ZQ_ALLOC_SCOPE(name) ((void)0)
#endif

/* The executor's fast paths, each of which gives the page, log and writes
 * the general path gives: all of them run in the shipped library. The test
 * build can turn them off, so that the suite compares the two. */
enum : uint32_t { FAST_PATHS = 1, FAST_ROW_PLANS = 2, FAST_ALL = FAST_PATHS | FAST_ROW_PLANS };
#ifdef ZQ_TEST_HOOKS
extern uint32_t zqFastPaths;
static inline bool zqFast(uint32_t which) { return (zqFastPaths & which) == which; }
#else
static inline bool zqFast(uint32_t) { return true; }
#endif

/* The root prefix that every fixed path is built from (empty on a device). */
extern const char zqRootPrefix[];

/* Writes prefix + fixedPath into buf; returns buf. */
const char *zqRootPath(char *buf, size_t size, const char *fixedPath);

/* Format one message into the log buffer (cut at 499 characters) and write it
 * with one write; does nothing while the log is closed. */
void zqLog(const char *format, ...) ZQ_PRINTF(1, 2);

/* Bytes the log file may reach before it is renamed to its ".1" generation;
 * 0 lets it grow. The test build may change it. */
#ifndef ZQ_LOG_MAX_BYTES
#define ZQ_LOG_MAX_BYTES 262144
#endif
#ifdef ZQ_TEST_HOOKS
extern uint64_t zqLogMaxBytes;
#else
#define zqLogMaxBytes static_cast<uint64_t>(ZQ_LOG_MAX_BYTES)
#endif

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

static_assert(ZQ_OUTPUT_BUFFER == 0 || ZQ_OUTPUT_BUFFER >= 64, "ZQ_OUTPUT_BUFFER is 0 or at least 64");

extern ZQ_EXPORT int32_t logfileFd;
extern ZQ_EXPORT char *logfileBuf;

ZQ_END_DECLS

#define ZQ_LOG_BUF_SIZE 500

#endif
