// SPDX-License-Identifier: MIT
/* Hooks that exist only in the test build of the library. */
#ifndef ZQ_TESTHOOKS_H
#define ZQ_TESTHOOKS_H

#include "base/common.h"

ZQ_BEGIN_DECLS
extern long zqAllocCount;    /* allocations attempted so far */
extern long zqAllocFailAt;   /* fail the allocation with this count; 0 never */
extern long zqAllocFailures; /* allocations failed on purpose */
extern long zqAllocLive;          /* blocks allocated by the library and not freed */
extern size_t zqAllocLiveBytes;   /* their bytes */
extern size_t zqAllocPeakBytes;   /* highest zqAllocLiveBytes since the last reset */
void zqAllocResetPeak(void);      /* peak := current live bytes */
extern const char *zqAllocFailScope; /* ZQ_ALLOC_SCOPE of the failed allocation; null outside any */
extern long zqIterationLimit; /* body iterations allowed; 0 no bound */
extern long zqIterations;     /* body iterations counted against the bound */
/* zqFastPaths, the executor's fast paths that may run, is in base/common.h. */
ZQ_END_DECLS

#endif
