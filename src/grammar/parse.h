// SPDX-License-Identifier: MIT
/* The parser's entry for a run. */
#ifndef ZQ_PARSE_H
#define ZQ_PARSE_H

#include "base/common.h"

ZQ_BEGIN_DECLS
/* Runs the parser once over the pushed template; 0, 1 or 2 as vexlo_parse. */
int32_t doParse(void);
ZQ_END_DECLS

#endif
