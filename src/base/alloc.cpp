// SPDX-License-Identifier: MIT
// Allocation for the shipped library: straight to the C library.
#include <stdlib.h>
#include <string.h>
#include "base/common.h"

void *zqMalloc(size_t size) { return malloc(size); }
// glibc's calloc bypasses its per-thread cache of small blocks, which makes
// it several times dearer than malloc for the many small records of a run.
// The empty asm keeps the compiler from turning the pair back into calloc.
void *zqCalloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    void *p = malloc(count * size);
    __asm__ volatile("" : : "r"(p) : "memory");
    if (p) memset(p, 0, count * size);
    return p;
}
void *zqRealloc(void *ptr, size_t size) { return realloc(ptr, size); }
void zqFree(void *ptr) { free(ptr); }
