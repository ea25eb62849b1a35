// SPDX-License-Identifier: MIT
/* Parsing a template for a check: the language engine of a run, with the
 * check's seam and without the log, texts or execution. Internal: for the
 * checker and the tests, linked with a static variant of the library. */
#ifndef ZQ_CHECKRUN_H
#define ZQ_CHECKRUN_H

#include "base/interp.h"
#include "source/token.h"

ZQ_BEGIN_DECLS
/* An interpreter record that opens no log and reads no tooltip setting;
 * released with ZQ_Interpreter_Destroy. Null without memory. */
ZQ_Interpreter *zqCreateForCheck(const ZQ_Callbacks *callbacks);
/* Parses path with seam. Text fields reach the scanner as they are written
 * and page text goes to outputFd. Returns the parser's result (0, 1 or 2),
 * or -1 when the file cannot be opened, -3 while another run is in progress. */
int32_t zqCheckTemplate(ZQ_Interpreter *interp, const char *path, int32_t outputFd, const struct ZqParseSeam *seam);
ZQ_END_DECLS

#endif
