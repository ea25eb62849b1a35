// SPDX-License-Identifier: MIT
#include "sqlite_memory.h"

#include <sqlite3.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// SQLite as packaged allocates every schema object, token and row value on
// its own, without a lookaside: reading the schema and compiling a page's
// statements make hundreds of small allocations in a process that lives for
// one request. Small blocks come from size classes with a free list each, so
// a freed block is reused by the next of its size; bigger ones go to malloc.
// The memory of the classes goes back to the system when the process ends.
namespace {

constexpr size_t kGrain = 16;
constexpr size_t kLargest = 1024;
constexpr size_t kClasses = kLargest / kGrain;
constexpr size_t kChunk = 32 * 1024;

// Each block is preceded by its size in 8 bytes, which keeps the data
// 8-byte aligned as SQLite needs, also where size_t has 4.
struct Header {
    uint64_t size; // usable bytes; above kLargest the block is malloc's
};
static_assert(sizeof(Header) == 8, "the header keeps blocks 8-byte aligned");

struct Pool {
    void *free[kClasses + 1];
    char *next; // the unused rest of the current chunk
    size_t left;
    void *chunks; // the latest chunk, whose first word links the one before

};

Pool pool;

size_t roundUp(int n) {
    size_t want = n <= 0 ? 1 : static_cast<size_t>(n);
    if (want > kLargest) return (want + 7) & ~static_cast<size_t>(7);
    return (want + kGrain - 1) / kGrain * kGrain;
}

void *allocate(int n) {
    size_t size = roundUp(n);
    Header *h;
    if (size > kLargest) {
        h = static_cast<Header *>(malloc(sizeof(Header) + size));
        if (!h) return nullptr;
    } else if (void *reused = pool.free[size / kGrain]) {
        memcpy(&pool.free[size / kGrain], reused, sizeof(void *));
        h = static_cast<Header *>(reused) - 1;
    } else {
        size_t need = sizeof(Header) + size;
        if (pool.left < need) {
            // The rest of a chunk is given up: at most one block's worth.
            char *chunk = static_cast<char *>(malloc(kChunk));
            if (!chunk) return nullptr;
            memcpy(chunk, &pool.chunks, sizeof(void *));
            pool.chunks = chunk;
            pool.next = chunk + 8;
            pool.left = kChunk - 8;
        }
        h = reinterpret_cast<Header *>(pool.next);
        pool.next += need;
        pool.left -= need;
    }
    h->size = size;
    return h + 1;
}

void release(void *p) {
    if (!p) return;
    Header *h = static_cast<Header *>(p) - 1;
    if (h->size > kLargest) {
        free(h);
        return;
    }
    memcpy(p, &pool.free[h->size / kGrain], sizeof(void *));
    pool.free[h->size / kGrain] = p;
}

int sizeOf(void *p) { return p ? static_cast<int>((static_cast<Header *>(p) - 1)->size) : 0; }

void *resize(void *p, int n) {
    size_t have = static_cast<size_t>(sizeOf(p));
    if (roundUp(n) == have) return p;
    void *q = allocate(n);
    if (!q) return nullptr;
    size_t keep = static_cast<size_t>(n) < have ? static_cast<size_t>(n) : have;
    memcpy(q, p, keep);
    release(p);
    return q;
}

int roundUpSize(int n) { return static_cast<int>(roundUp(n)); }
int init(void *) { return SQLITE_OK; }
void shutdown(void *) {}

} // namespace

bool useProcessSqliteMemory() {
    static const sqlite3_mem_methods methods = {allocate, release, resize, sizeOf, roundUpSize, init, shutdown,
                                                nullptr};
    return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
}
