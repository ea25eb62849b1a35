// Allocation for test builds: counts allocations and can fail the Nth one.
#include <stdlib.h>
#include "interface/common.h"
#include "interface/testhooks.h"

// Attempts to allocate pass through failThisOne, which chooses between a null result and the C
// library; releases are not counted.
long zqAllocCount = 0;
long zqAllocFailAt = 0;
long zqAllocFailures = 0;

static bool failThisOne(void) {
    ++zqAllocCount;
    // The count keeps rising past zqAllocFailAt, so a setting of 3 fails the third attempt and
    // lets the fourth through.
    if (zqAllocFailAt > 0 && zqAllocCount == zqAllocFailAt) {
        ++zqAllocFailures;
        return true;
    }
    return false;
}

void *zqMalloc(size_t size) { return failThisOne() ? nullptr : malloc(size); }
void *zqCalloc(size_t count, size_t size) { return failThisOne() ? nullptr : calloc(count, size); }
void *zqRealloc(void *ptr, size_t size) { return failThisOne() ? nullptr : realloc(ptr, size); }
void zqFree(void *ptr) { free(ptr); }
