/* Conditionals, loops and arithmetic. */
#ifndef ZQ_EXEC_EVALUATE_H
#define ZQ_EXEC_EVALUATE_H

#include "tree/cmdtree.h"

ZQ_BEGIN_DECLS

int32_t doIf(const char *left, const char *right, uint32_t id);
int32_t doRepeat(const char *lower, const char *upper, int32_t *from, int32_t *to);
/* Consumes arg; returns a heap int32_t flag block, or null. */
int32_t *getRepeatUpBound(Arg *arg);
#define CALC_RESULT_SIZE 17 /* 16 characters and the NUL */
/* Writes the result into out (CALC_RESULT_SIZE bytes) and returns its
 * length; -1 and a warning when an operand is no number. */
int32_t calcInto(const char *left, const char *right, uint32_t id, char *out);

ZQ_END_DECLS

#endif
