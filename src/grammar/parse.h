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

/* Lines and columns (bytes, from 1) of a token's first and last byte.
 * log_line is the line the run's messages name: that of the last command
 * keyword, command end or array reference read (as it has always been). It
 * comes first, so that the parser's initial location { 1, 1, 1, 1 } starts
 * it at line 1 as before. */
struct ZqLocation {
    int log_line;
    int first_line;
    int first_column;
    int last_line;
    int last_column;
};

/* ORDER SYNTAXERROR: what the grammar and the scanner report to the sink. */
enum SyntaxErrorKind : int32_t {
    SYNTAX_DETECTED = 0,      /* the parser met a token it cannot take (before recovery) */
    SYNTAX_TOO_FEW = 1,       /* a command built without its last argument; keyword given */
    SYNTAX_TOO_MANY = 2,      /* recovered at the command end where is */
    SYNTAX_UNKNOWN_CMD = 3,   /* "<?" without a command word */
    SYNTAX_TOO_FEW_IN = 4,    /* recovered at page text in the keyword's own production */
    SYNTAX_MISSING_INDEX = 5, /* array reference without index, dropped */
    SYNTAX_ENDS_INSIDE = 6,   /* the file ends inside a command or quote opened at where */
};

/* The seam between the language and what is done with it. A run executes
 * each complete top-level command and logs each syntax error; a check
 * analyses them. token, when set, sees every token the parser reads. */
struct ZqParseSeam {
    /* Takes over cmd (null after an error production); where spans it. */
    void (*command)(Cmd *cmd, const struct ZqLocation *where);
    /* keyword: the token code of the command concerned, or 0. */
    void (*syntaxError)(int32_t kind, int32_t keyword, const struct ZqLocation *where);
    void (*token)(int32_t code, const struct ZqLocation *where, const union ZqValue *value);
};

ZQ_BEGIN_DECLS
/* The seam of the parse in progress; the run's unless a check set another. */
extern const struct ZqParseSeam *zqSeam;
extern const struct ZqParseSeam zqRunSeam;
/* Runs the parser once over the pushed template; 0, 1 or 2 as vexlo_parse. */
int32_t doParse(void);
ZQ_END_DECLS

#endif
