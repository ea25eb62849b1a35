// SPDX-License-Identifier: MIT
// Allocation for test builds: counts allocations, can fail the Nth one, and
// keeps a table of the library's live blocks so that tests can check for
// leaks and measure the heap a run needs. Blocks the library frees without
// having allocated them (rows handed over by the host) are not counted.
// Body iterations can be bounded.
#include <stdlib.h>
#include "base/common.h"
#include "testhooks.h"

long zqAllocCount = 0;
long zqAllocFailAt = 0;
long zqAllocFailures = 0;
long zqAllocLive = 0;
size_t zqAllocLiveBytes = 0;
size_t zqAllocPeakBytes = 0;
long zqIterationLimit = 0;
long zqIterations = 0;
uint32_t zqFastPaths = FAST_ALL;
const char *zqAllocScope = nullptr;
const char *zqAllocFailScope = nullptr;

namespace {

struct Slot {
    void *ptr;
    size_t size;
};

// Open addressing with linear probing; the table itself comes from the C
// library so that it never shows in the counts.
Slot *slots = nullptr;
size_t slotCount = 0; // a power of two

size_t home(void *ptr) {
    uintptr_t h = reinterpret_cast<uintptr_t>(ptr);
    h ^= h >> 17;
    h *= 0x9E3779B1u;
    return static_cast<size_t>(h ^ (h >> 15)) & (slotCount - 1);
}

void put(void *ptr, size_t size);

void grow() {
    Slot *old = slots;
    size_t oldCount = slotCount;
    slotCount = oldCount ? oldCount * 2 : 1024;
    slots = static_cast<Slot *>(calloc(slotCount, sizeof(Slot)));
    if (!slots) abort();
    for (size_t i = 0; i < oldCount; ++i)
        if (old[i].ptr) put(old[i].ptr, old[i].size);
    free(old);
}

void put(void *ptr, size_t size) {
    size_t i = home(ptr);
    while (slots[i].ptr) i = (i + 1) & (slotCount - 1);
    slots[i].ptr = ptr;
    slots[i].size = size;
}

void track(void *ptr, size_t size) {
    if (static_cast<size_t>(zqAllocLive + 1) * 2 > slotCount) grow();
    put(ptr, size);
    ++zqAllocLive;
    zqAllocLiveBytes += size;
    if (zqAllocLiveBytes > zqAllocPeakBytes) zqAllocPeakBytes = zqAllocLiveBytes;
}

// Removes ptr from the table and gives its size; false when the library did
// not allocate it.
bool untrack(void *ptr, size_t *size = nullptr) {
    if (!ptr || !slotCount) return false;
    size_t i = home(ptr);
    while (slots[i].ptr && slots[i].ptr != ptr) i = (i + 1) & (slotCount - 1);
    if (!slots[i].ptr) return false;
    --zqAllocLive;
    zqAllocLiveBytes -= slots[i].size;
    if (size) *size = slots[i].size;
    slots[i].ptr = nullptr;
    // Move later members of the cluster back so probing still finds them.
    size_t hole = i;
    for (size_t j = (i + 1) & (slotCount - 1); slots[j].ptr; j = (j + 1) & (slotCount - 1)) {
        size_t h = home(slots[j].ptr);
        bool between = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
        if (!between) {
            slots[hole] = slots[j];
            slots[j].ptr = nullptr;
            hole = j;
        }
    }
    return true;
}

bool failThisOne() {
    ++zqAllocCount;
    if (zqAllocFailAt > 0 && zqAllocCount == zqAllocFailAt) {
        ++zqAllocFailures;
        zqAllocFailScope = zqAllocScope;
        return true;
    }
    return false;
}

} // namespace

void *zqMalloc(size_t size) {
    if (failThisOne()) return nullptr;
    void *p = malloc(size);
    if (p) track(p, size);
    return p;
}

void *zqCalloc(size_t count, size_t size) {
    if (failThisOne()) return nullptr;
    void *p = calloc(count, size);
    if (p) track(p, count * size);
    return p;
}

void *zqRealloc(void *ptr, size_t size) {
    if (failThisOne()) return nullptr;
    size_t oldSize = 0;
    bool tracked = untrack(ptr, &oldSize);
    void *p = realloc(ptr, size);
    if (p) track(p, size);
    else if (tracked && size != 0) track(ptr, oldSize); // the old block stays
    return p;
}

void zqFree(void *ptr) {
    untrack(ptr);
    free(ptr);
}

void zqAllocResetPeak(void) { zqAllocPeakBytes = zqAllocLiveBytes; }

int32_t zqIterationAllowed(void) { return zqIterationLimit <= 0 || ++zqIterations <= zqIterationLimit; }
