/* The parser's value and location types, shared with the scanner. */
#ifndef ZQ_PARSE_H
#define ZQ_PARSE_H

#include "grammar/cmdtree.h"

union ZqValue {
    char *text;
    Cmd *cmd;
    Arg *arg;
};

#define VEXLO_LTYPE_IS_TRIVIAL 1

struct ZqLocation {
    int first_line;
    int first_column;
    int last_line;
    int last_column;
};

ZQ_BEGIN_DECLS
/* Runs the parser once over the pushed template; 0, 1 or 2 as vexlo_parse. */
int32_t doParse(void);
ZQ_END_DECLS

#endif
