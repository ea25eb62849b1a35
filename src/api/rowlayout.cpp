// SPDX-License-Identifier: MIT
// QueryRow is built by the host and released by the library, so its layout is
// part of the binary interface. On the 32-bit devices the offsets are fixed;
// elsewhere the same layout scales with the pointer size.
#include <stddef.h>
#include "zqinterpreter.h"

static_assert(sizeof(int32_t) == 4, "fieldCount is a 32-bit word");

#if UINTPTR_MAX == 0xffffffffu
static_assert(offsetof(QueryRow, next) == 0, "QueryRow layout");
static_assert(offsetof(QueryRow, prev) == 4, "QueryRow layout");
static_assert(offsetof(QueryRow, fieldCount) == 8, "QueryRow layout");
static_assert(offsetof(QueryRow, fields) == 12, "QueryRow layout");
static_assert(offsetof(QueryRow, fields[1]) == 16, "QueryRow layout");
static_assert(offsetof(QueryRow, fields[34]) == 148, "QueryRow layout");
static_assert(sizeof(QueryRow) == 152, "QueryRow layout");
#else
static_assert(offsetof(QueryRow, next) == 0, "QueryRow layout");
static_assert(offsetof(QueryRow, prev) == sizeof(void *), "QueryRow layout");
static_assert(offsetof(QueryRow, fieldCount) == 2 * sizeof(void *), "QueryRow layout");
static_assert(offsetof(QueryRow, fields) == 3 * sizeof(void *), "QueryRow layout");
static_assert(offsetof(QueryRow, fields[34]) == 37 * sizeof(void *), "QueryRow layout");
static_assert(sizeof(QueryRow) == 38 * sizeof(void *), "QueryRow layout");
#endif
