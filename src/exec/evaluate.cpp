// Placeholder evaluators.
#include "exec/exec.h"

int32_t doIf(const char *, const char *, uint32_t) { return 0; }
int32_t doRepeat(const char *, const char *, int32_t *, int32_t *) { return 0; }
int32_t *getRepeatUpBound(Arg *arg) { destroyArg(&arg); return nullptr; }
char *doCalc(const char *, const char *, uint32_t) { return nullptr; }
