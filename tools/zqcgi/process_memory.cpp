#include "process_memory.h"

#include <errno.h>
#include <sqlite3.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

// The memory of a process that answers one request and ends. The C
// library's allocator keeps arenas, bins and caches for long-lived and
// threaded programs; here every allocation is a first one, which is its
// slowest path, and nothing is ever given back before the exit. So the
// process allocates from size classes with a free list each: a freed block
// is reused by the next of its size. Blocks up to kLargest bytes come in
// steps of kGrain, up to kMedium in steps of kMediumGrain (SQLite's page
// buffers are a little over a page), bigger ones in powers of two, and the
// biggest are mapped on their own and unmapped when freed. SQLite gets the same memory through
// its own allocator interface, without the header it would add.
namespace {

constexpr size_t kGrain = 16;
constexpr size_t kLargest = 1024;
constexpr size_t kMediumGrain = 256;
constexpr size_t kMedium = 64 * 1024;
constexpr size_t kSmallClasses = kLargest / kGrain;
constexpr size_t kMediumClasses = (kMedium - kLargest) / kMediumGrain;
constexpr int kLargeClasses = 5; // 128 KiB to 2 MiB
constexpr size_t kMapped = kMedium << kLargeClasses;
constexpr size_t kChunk = 256 * 1024;

// Each block is preceded by its size in 16 bytes, which keeps the data
// 16-byte aligned as malloc's callers expect. An aligned block handed out
// inside a bigger one has kInside set and the distance to the bigger one.
struct Header {
    uint64_t size; // usable bytes; from kMapped the block is a mapping of its own
    uint64_t inside;
};
static_assert(sizeof(Header) == kGrain, "the header keeps blocks aligned");
constexpr uint64_t kInside = uint64_t(1) << 63;

struct Pool {
    void *free[kSmallClasses + kMediumClasses + kLargeClasses + 1];
    char *next; // the unused rest of the current chunk
    size_t left;
};

Pool pool;

size_t classOf(size_t size) {
    if (size <= kLargest) return size / kGrain;
    if (size <= kMedium) return kSmallClasses + (size - kLargest) / kMediumGrain;
    size_t c = kSmallClasses + kMediumClasses;
    for (size_t s = kMedium; s < size; s <<= 1) ++c;
    return c;
}

// The usable size for a request of n bytes; 0 when n is past any size.
size_t roundUp(size_t n) {
    if (n == 0) n = 1;
    if (n <= kLargest) return (n + kGrain - 1) / kGrain * kGrain;
    if (n >= kMapped) {
        size_t page = 4096;
        return n > SIZE_MAX - page - sizeof(Header) ? 0 : (n + sizeof(Header) + page - 1) / page * page - sizeof(Header);
    }
    if (n <= kMedium) return (n + kMediumGrain - 1) / kMediumGrain * kMediumGrain;
    size_t s = kMedium * 2;
    while (s < n) s <<= 1;
    return s;
}

void *mapped(size_t bytes) {
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void *allocate(size_t n) {
    size_t size = roundUp(n);
    if (size == 0) {
        errno = ENOMEM;
        return nullptr;
    }
    Header *h;
    if (size >= kMapped) {
        h = static_cast<Header *>(mapped(sizeof(Header) + size));
    } else if (void *reused = pool.free[classOf(size)]) {
        memcpy(&pool.free[classOf(size)], reused, sizeof(void *));
        h = static_cast<Header *>(reused) - 1;
    } else {
        size_t need = sizeof(Header) + size;
        if (pool.left < need) {
            // The rest of a chunk is given up: at most one block's worth.
            size_t bytes = need > kChunk ? need : kChunk;
            char *chunk = static_cast<char *>(mapped(bytes));
            if (chunk) {
                pool.next = chunk;
                pool.left = bytes;
            }
        }
        h = pool.left < need ? nullptr : reinterpret_cast<Header *>(pool.next);
        if (h) {
            pool.next += need;
            pool.left -= need;
        }
    }
    if (!h) {
        errno = ENOMEM;
        return nullptr;
    }
    h->size = size;
    h->inside = 0;
    return h + 1;
}

Header *headerOf(void *p) {
    Header *h = static_cast<Header *>(p) - 1;
    if (h->inside & kInside) h = reinterpret_cast<Header *>(reinterpret_cast<char *>(h) - (h->inside & ~kInside));
    return h;
}

void release(void *p) {
    if (!p) return;
    Header *h = headerOf(p);
    if (h->size >= kMapped) {
        munmap(h, sizeof(Header) + h->size);
        return;
    }
    void *block = h + 1;
    memcpy(block, &pool.free[classOf(h->size)], sizeof(void *));
    pool.free[classOf(h->size)] = block;
}

// Usable bytes from p to the end of its block.
size_t usable(void *p) {
    Header *h = headerOf(p);
    return h->size - static_cast<size_t>(static_cast<char *>(p) - reinterpret_cast<char *>(h + 1));
}

void *resize(void *p, size_t n) {
    if (!p) return allocate(n);
    size_t have = usable(p);
    if (headerOf(p) + 1 == p && roundUp(n) == have) return p;
    void *q = allocate(n);
    if (!q) return nullptr;
    memcpy(q, p, n < have ? n : have);
    release(p);
    return q;
}

void *aligned(size_t alignment, size_t n) {
    if (alignment <= kGrain) return allocate(n);
    if (n > SIZE_MAX - alignment) {
        errno = ENOMEM;
        return nullptr;
    }
    char *p = static_cast<char *>(allocate(n + alignment));
    if (!p) return nullptr;
    uintptr_t at = (reinterpret_cast<uintptr_t>(p) + alignment - 1) & ~(static_cast<uintptr_t>(alignment) - 1);
    if (at == reinterpret_cast<uintptr_t>(p)) return p;
    Header *inner = reinterpret_cast<Header *>(at) - 1;
    inner->inside = kInside | (static_cast<uint64_t>(reinterpret_cast<char *>(inner) - (p - sizeof(Header))));
    return reinterpret_cast<void *>(at);
}

bool powerOfTwo(size_t n) { return n != 0 && (n & (n - 1)) == 0; }

void *sqliteAllocate(int n) { return n < 0 ? nullptr : allocate(static_cast<size_t>(n)); }
void *sqliteResize(void *p, int n) { return n < 0 ? nullptr : resize(p, static_cast<size_t>(n)); }
int sqliteSize(void *p) { return p ? static_cast<int>(usable(p)) : 0; }
int sqliteRoundUp(int n) { return static_cast<int>(roundUp(n < 0 ? 0 : static_cast<size_t>(n))); }
int init(void *) { return SQLITE_OK; }
void shutdown(void *) {}

} // namespace

extern "C" {

void *malloc(size_t n) { return allocate(n); }
void free(void *p) { release(p); }
void *realloc(void *p, size_t n) { return resize(p, n); }

void *calloc(size_t count, size_t size) {
    if (size && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = allocate(count * size);
    if (p) memset(p, 0, count * size);
    return p;
}

void *memalign(size_t alignment, size_t n) { return aligned(alignment, n); }
void *aligned_alloc(size_t alignment, size_t n) { return aligned(alignment, n); }
void *valloc(size_t n) { return aligned(4096, n); }
void *pvalloc(size_t n) { return aligned(4096, (n + 4095) / 4096 * 4096); }
size_t malloc_usable_size(void *p) { return p ? usable(p) : 0; }

int posix_memalign(void **out, size_t alignment, size_t n) {
    if (!powerOfTwo(alignment) || alignment % sizeof(void *) != 0) return EINVAL;
    void *p = aligned(alignment, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

} // extern "C"

bool useProcessSqliteMemory() {
    static const sqlite3_mem_methods methods = {sqliteAllocate, release, sqliteResize, sqliteSize,
                                                sqliteRoundUp,  init,    shutdown,     nullptr};
    return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
}
