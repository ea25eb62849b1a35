// SPDX-License-Identifier: MIT
/* Queries and the row lists they return. */
#ifndef ZQ_EXEC_QUERY_H
#define ZQ_EXEC_QUERY_H

#include "base/page.h"

ZQ_BEGIN_DECLS

/* *complete (if given) is the number of leading field slots every row of
 * *list holds a text in: those are read without the checks of a field. */
int32_t doQuery(const char *name, uint32_t id, QueryRow **list, int32_t *complete = nullptr);
QueryRow *createQueryRow(const char *text);
QueryRow *copyQueryRows(QueryRow *first);
void freeQueryRows(QueryRow **list);

ZQ_END_DECLS

#endif
