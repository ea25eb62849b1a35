// Allocation for the shipped library: straight to the C library. Loops are
// not bounded.
#include <stdlib.h>
#include "interface/common.h"

void *zqMalloc(size_t size) { return malloc(size); }
void *zqCalloc(size_t count, size_t size) { return calloc(count, size); }
void *zqRealloc(void *ptr, size_t size) { return realloc(ptr, size); }
void zqFree(void *ptr) { free(ptr); }
int32_t zqIterationAllowed(void) { return 1; }
