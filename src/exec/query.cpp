// Placeholder queries.
#include "exec/exec.h"

int32_t doQuery(const char *, uint32_t, QueryRow **list) { *list = nullptr; return 0; }
QueryRow *createQueryRow(const char *) { return nullptr; }
QueryRow *copyQueryRows(QueryRow *) { return nullptr; }
void freeQueryRows(QueryRow **list) { *list = nullptr; }
