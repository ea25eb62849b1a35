// Placeholder expansion.
#include "exec/exec.h"

const char *const numvarDefaults[MAX_CMD_DEPTH] = {"01", "11", "21", "31", "41", "51", "61", "71", "81", "91"};
int32_t expandArg(Arg *, uint32_t, int32_t) { return -1; }
int32_t pushStr(ArgBuffer *, const char *) { return -1; }
int32_t pushBytes(ArgBuffer *, const char *, size_t) { return -1; }
int32_t putoutNumber(int32_t, int32_t) { return 0; }
void putoutBytes(const char *, size_t, int32_t) {}
int32_t lookupVar(const char *, uint32_t, int32_t) { return -1; }
int32_t lookupArray(const char *, int32_t, uint32_t, int32_t) { return -1; }
int32_t lookupNumvar(const char *, uint32_t, int32_t) { return -1; }
