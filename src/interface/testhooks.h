/* Hooks that exist only in the test build of the library. */
#ifndef ZQ_TESTHOOKS_H
#define ZQ_TESTHOOKS_H

#include "interface/common.h"

ZQ_BEGIN_DECLS
extern long zqAllocCount;    /* allocations attempted so far */
extern long zqAllocFailAt;   /* fail the allocation with this count; 0 never */
extern long zqAllocFailures; /* allocations failed on purpose */
ZQ_END_DECLS

#endif
