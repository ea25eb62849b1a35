// SPDX-License-Identifier: MIT
/* What the top folder offers inside the library: the exported functions are
 * declared in the public header. */
#ifndef ZQ_API_H
#define ZQ_API_H

#include "base/interp.h"

ZQ_BEGIN_DECLS
/* The record of the last destroyed interpreter, kept for the next Create. */
extern ZQ_Interpreter *zqSpareRecord;
/* Frees it (the checker's and the tests' variants only). */
void zqReleaseSpareRecord(void);
/* A record with the callbacks, nothing open and no log mode: the one
 * initialiser of Create and of a check. Null without memory. */
ZQ_Interpreter *zqNewInterpreter(const ZQ_Callbacks *callbacks);
/* Makes interp the running interpreter with nothing open: no include, body
 * or suspension, and the scanner empty. */
void zqBeginRun(ZQ_Interpreter *interp, int32_t outputFd);
ZQ_END_DECLS

#endif
