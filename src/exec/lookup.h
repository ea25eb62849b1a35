/* The values of variables and numbered variables. */
#ifndef ZQ_EXEC_LOOKUP_H
#define ZQ_EXEC_LOOKUP_H

#include "base/interp.h"

ZQ_BEGIN_DECLS

int32_t lookupVar(const char *name, uint32_t flags, int32_t direct);
int32_t lookupArray(const char *key, uint32_t flags, int32_t direct);
int32_t lookupNumvar(const char *name, uint32_t flags, int32_t direct);
/* The numbered variable a bodyless query or error command writes at each
 * body level. */
extern const char *const numvarDefaults[MAX_CMD_DEPTH];

ZQ_END_DECLS

#endif
