// SPDX-License-Identifier: MIT
/* What the scanner hands the parser: token codes, the value and the
 * location of a token. The parser's own declarations are checked against
 * these where it is built. */
#ifndef ZQ_TOKEN_H
#define ZQ_TOKEN_H

#include "base/interp.h"

struct Cmd;
struct Arg;

/* ORDER TOKENS: the codes are part of the interface. */
#define ZQ_TOKENS(X) \
    X(HTML_TEXT, 258) \
    X(F_SETVARIABLE, 259) \
    X(F_SETVARIABLEONCE, 260) \
    X(F_SETARRAY, 261) \
    X(F_SETARRAYONCE, 262) \
    X(ARG_TEXT, 263) \
    X(ARG_GETVAR, 264) \
    X(ARG_NUMVAR, 265) \
    X(ARG_GETARRAY, 266) \
    X(ARG_MINARRAY, 267) \
    X(ARG_MAXARRAY, 268) \
    X(F_UNDEF, 269) \
    X(F_ECHO, 270) \
    X(F_PRINT, 271) \
    X(F_PRINTJS, 272) \
    X(F_INCLUDE, 273) \
    X(F_QUERY, 274) \
    X(F_QUERYTEXT, 275) \
    X(F_QUERYJS, 276) \
    X(F_MULTIQUERY, 277) \
    X(F_MULTIQUERYTEXT, 278) \
    X(F_MULTIQUERYJS, 279) \
    X(F_MULTIQUERYCOUNT, 280) \
    X(F_REPEATINCL, 281) \
    X(F_REPEATEXCL, 282) \
    X(F_IFEQ, 283) \
    X(F_IFNEQ, 284) \
    X(F_IFGT, 285) \
    X(F_IFGTE, 286) \
    X(F_IFLT, 287) \
    X(F_IFLTE, 288) \
    X(F_IFAND, 289) \
    X(F_IFOR, 290) \
    X(F_CALCPLUS, 291) \
    X(F_CALCMIN, 292) \
    X(F_CALCMULT, 293) \
    X(F_CALCDIV, 294) \
    X(F_ERRORFOUND, 295) \
    X(F_ERRORTABLE, 296) \
    X(F_ERRORTABLESIZE, 297) \
    X(F_ERRORCOUNT, 298) \
    X(F_ERRORMESSAGE, 299) \
    X(F_ERRORDEBUG, 300) \
    X(F_BASE64, 301) \
    X(ARG_END, 302) \
    X(CMD_END, 303) \
    X(EOF_TAG, 304) \
    X(ERROR_LEFT, 305) \
    X(ERROR_RIGHT, 306) \
    X(ARG_RIGHT, 307)

enum TokenCode : int {
#define ZQ_TOKEN_CODE(name, code) name = code,
    ZQ_TOKENS(ZQ_TOKEN_CODE)
#undef ZQ_TOKEN_CODE
};

/* Not a token: an included file has ended where the parser could not be
 * told (while it recovers from a syntax error); the scanner returns this
 * so that a command waiting for that file can go on before it reads on. */
#define INCLUDE_ENDED 0x7FFF

union ZqValue {
    char *text;
    Cmd *cmd;
    Arg *arg;
};

#define VEXLO_LTYPE_IS_TRIVIAL 1

/* struct ZqLocation: base/interp.h, where the scanner's state records it. */

/* ORDER SYNTAXERROR: what the grammar and the scanner report to the sink. */
enum SyntaxErrorKind : int {
    SYNTAX_DETECTED = 0,      /* the parser met a token it cannot take (before recovery) */
    SYNTAX_TOO_FEW = 1,       /* a command built without its last argument; keyword given */
    SYNTAX_TOO_MANY = 2,      /* recovered at the command end at where */
    SYNTAX_UNKNOWN_CMD = 3,   /* "<?" without a command word */
    SYNTAX_TOO_FEW_IN = 4,    /* recovered at page text in the keyword's own production */
    SYNTAX_MISSING_INDEX = 5, /* array reference without index, dropped */
    SYNTAX_ENDS_INSIDE = 6,   /* the file ends inside a command, quote or comment opened at where */
};

/* The seam between the language and what is done with it. A run executes
 * each complete top-level command and logs each syntax error with the text
 * it has always had (grammar/runseam.cpp); a check analyses them. */
struct ZqParseSeam {
    /* Takes over cmd (null after an error production); where spans it. */
    void (*command)(struct Cmd *cmd, const struct ZqLocation *where);
    /* keyword: the token code of the command concerned, or 0. */
    void (*syntaxError)(int kind, int keyword, const struct ZqLocation *where);
    /* When set, sees every token the parser reads. */
    void (*token)(int code, const struct ZqLocation *where, const union ZqValue *value);
};

/* The seam of a run; the parse in progress uses inpr->scan.seam. */
extern "C" const struct ZqParseSeam zqRunSeam;

#endif
