/* SPDX-License-Identifier: MIT */
/* Grammar of the template language. Each top-level command runs the moment
 * its last token has been read (it goes to the seam's handler); HTML text
 * never reaches the parser as data. */

%code requires {
#include "source/token.h"
}

%code top {
#include <stdlib.h>
#include "grammar/parse.h"
#include "exec/exec.h"
#include "exec/shaped.h"
#include "source/commands.h"
#include "source/source.h"

/* The parser's entry points and globals are part of the library's C
 * interface; declaring them first gives the generated definitions C linkage. */
extern "C" {
ZQ_EXPORT int vexlo_lex(void);
ZQ_EXPORT int vexlo_parse(void);
ZQ_EXPORT int vexlo_error(const char *message);
extern ZQ_EXPORT union ZqValue vexlo_lval;
extern ZQ_EXPORT struct ZqLocation vexlo_lloc;
extern ZQ_EXPORT int vexlo_char;
extern ZQ_EXPORT int vexlo_nerrs;
}
}

%code {
/* The default, but log_line goes with the first line. */
#define YYLLOC_DEFAULT(Cur, Rhs, N)                                                \
    do {                                                                           \
        if (N) {                                                                   \
            (Cur).first_line = YYRHSLOC(Rhs, 1).first_line;                        \
            (Cur).first_column = YYRHSLOC(Rhs, 1).first_column;                    \
            (Cur).log_line = YYRHSLOC(Rhs, 1).log_line;                            \
            (Cur).last_line = YYRHSLOC(Rhs, N).last_line;                          \
            (Cur).last_column = YYRHSLOC(Rhs, N).last_column;                      \
        } else {                                                                   \
            (Cur).first_line = (Cur).last_line = YYRHSLOC(Rhs, 0).last_line;       \
            (Cur).first_column = (Cur).last_column = YYRHSLOC(Rhs, 0).last_column; \
            (Cur).log_line = YYRHSLOC(Rhs, 0).log_line;                            \
        }                                                                          \
    } while (0)

#define YYMALLOC zqMalloc
#define YYFREE zqFree
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000

/* A syntax error at a symbol, for the seam's sink. */
#define SYNTAX(kind, keyword, loc) inpr->scan.seam->syntaxError((kind), (keyword), &(loc))

/* A command whose last argument is missing is still built. */
#define CHECK(last, loc, keyword) \
    do { if (!(last)) SYNTAX(SYNTAX_TOO_FEW, keyword, loc); } while (0)

static Arg *arrayElem(Arg *rest, char *name, struct ZqLocation loc);

/* The id of a production: its token's row of the command table, which must
 * allow its number of arguments. */
#define ID(token, args) (commandIdFor<token, args>())

/* A command once complete: the executor decides its shape before it first
 * runs. */
static Cmd *newCmd(uint32_t id, void *param, Arg *arg1, Arg *arg2, Arg *arg3, Arg *arg4) {
    Cmd *cmd = createCmd(id, param, arg1, arg2, arg3, arg4);
    if (cmd) shapeCmd(cmd);
    return cmd;
}

/* A command of one argument whose last argument is missing is still built,
 * with a word for the author. */
static Cmd *checkedCmd(uint32_t id, int keyword, char *param, Arg *last, const struct ZqLocation *loc) {
    if (!last) SYNTAX(SYNTAX_TOO_FEW, keyword, *loc);
    return newCmd(id, param, last, NULL, NULL, NULL);
}

/* The grammar's token declarations name the scanner's codes. */
#define SAME_CODE(name, code) static_assert(int{TOKEN_##name} == int{name}, #name);
ZQ_TOKENS(SAME_CODE)
#undef SAME_CODE

/* The end of an included file: a command suspended for it runs again. */
static void leaveInclude(void) {
    if (doExclude()) zqResumeWaiting();
}

/* Between top-level commands, with no lookahead read, no error being
 * recovered from and no observer of the tokens, page text would be shifted
 * and reduced to what the parser had (html: html HTML_TEXT): the scanner
 * leaves it out until the next token. */
static void commandDone(bool recovering, int lookahead) {
    inpr->scan.skipPageText = !recovering && lookahead == TOKEN_VEXLO_EMPTY && !inpr->scan.seam->token;
}

/* The parser reads through this: an included file that ended while the
 * parser was recovering is reported here instead of as a token. Every token
 * passes the seam's observer, when there is one. */
static int nextToken(void) {
    int token = vexlo_lex();
    inpr->scan.skipPageText = 0;
    while (token == INCLUDE_ENDED) {
        zqResumeWaiting();
        token = vexlo_lex();
    }
    if (inpr->scan.seam->token) inpr->scan.seam->token(token, &vexlo_lloc, &vexlo_lval);
    return token;
}
#undef yylex
#define yylex nextToken
}

%define api.prefix {vexlo_}
%define api.token.prefix {TOKEN_}
%define api.value.type {union ZqValue}
%define api.location.type {struct ZqLocation}
%define parse.error verbose
%locations
/* Outside a run there is no template to parse, nor a run to report to. The
 * parse has nothing to release yet. */
%initial-action { if (!inpr) return 1; }
%expect 0

/* In the order of their codes in source/token.h. */
%token HTML_TEXT
%token <text> F_SETVARIABLE
%token <text> F_SETVARIABLEONCE
%token <text> F_SETARRAY
%token <text> F_SETARRAYONCE
%token <text> ARG_TEXT
%token <text> ARG_GETVAR
%token <text> ARG_NUMVAR
%token <text> ARG_GETARRAY
%token <text> ARG_MINARRAY
%token <text> ARG_MAXARRAY
%token F_UNDEF
%token F_ECHO
%token F_PRINT
%token F_PRINTJS
%token F_INCLUDE
%token F_QUERY
%token F_QUERYTEXT
%token F_QUERYJS
%token F_MULTIQUERY
%token F_MULTIQUERYTEXT
%token F_MULTIQUERYJS
%token F_MULTIQUERYCOUNT
%token F_REPEATINCL
%token F_REPEATEXCL
%token F_IFEQ
%token F_IFNEQ
%token F_IFGT
%token F_IFGTE
%token F_IFLT
%token F_IFLTE
%token F_IFAND
%token F_IFOR
%token F_CALCPLUS
%token F_CALCMIN
%token F_CALCMULT
%token F_CALCDIV
%token F_ERRORFOUND
%token F_ERRORTABLE
%token F_ERRORTABLESIZE
%token F_ERRORCOUNT
%token F_ERRORMESSAGE
%token F_ERRORDEBUG
%token F_BASE64
%token ARG_END
%token CMD_END
%token EOF_TAG
%token ERROR_LEFT
%token ERROR_RIGHT
%token ARG_RIGHT

%type <cmd> cmd
%type <arg> arg arglast

%destructor { zqFree($$); } <text>
%destructor { destroyCmd(&$$); } <cmd>
%destructor { destroyArg(&$$); } <arg>

%start htmlroot

%%

htmlroot:
    %empty
  | html
  ;

html:
    html cmd { inpr->scan.seam->command($2, &@2); commandDone(YYRECOVERING(), yychar); }
  | cmd { inpr->scan.seam->command($1, &@1); commandDone(YYRECOVERING(), yychar); }
  | html HTML_TEXT
  | HTML_TEXT
  | html EOF_TAG { leaveInclude(); }
  | EOF_TAG { leaveInclude(); }
  | html error CMD_END { SYNTAX(SYNTAX_TOO_MANY, 0, @3); }
  ;

cmd:
    F_SETVARIABLE arglast { $$ = checkedCmd(ID(F_SETVARIABLE, 1), F_SETVARIABLE, $1, $2, &@1); }
  | F_SETVARIABLEONCE arglast { $$ = checkedCmd(ID(F_SETVARIABLEONCE, 1), F_SETVARIABLEONCE, $1, $2, &@1); }
  | F_SETARRAY arg arglast { CHECK($3, @2, F_SETARRAY); $$ = newCmd(ID(F_SETARRAY, 2), $1, $2, $3, NULL, NULL); }
  | F_SETARRAYONCE arg arglast { CHECK($3, @2, F_SETARRAYONCE); $$ = newCmd(ID(F_SETARRAYONCE, 2), $1, $2, $3, NULL, NULL); }
  | F_ECHO arglast { $$ = checkedCmd(ID(F_ECHO, 1), F_ECHO, NULL, $2, &@1); }
  | F_PRINT arglast { $$ = checkedCmd(ID(F_PRINT, 1), F_PRINT, NULL, $2, &@1); }
  | F_PRINTJS arglast { $$ = checkedCmd(ID(F_PRINTJS, 1), F_PRINTJS, NULL, $2, &@1); }
  | F_INCLUDE arglast { $$ = checkedCmd(ID(F_INCLUDE, 1), F_INCLUDE, NULL, $2, &@1); }
  | F_BASE64 arglast { $$ = checkedCmd(ID(F_BASE64, 1), F_BASE64, NULL, $2, &@1); }
  | F_QUERY arglast { $$ = checkedCmd(ID(F_QUERY, 1), F_QUERY, NULL, $2, &@1); }
  | F_QUERYTEXT arglast { $$ = checkedCmd(ID(F_QUERYTEXT, 1), F_QUERYTEXT, NULL, $2, &@1); }
  | F_QUERYJS arglast { $$ = checkedCmd(ID(F_QUERYJS, 1), F_QUERYJS, NULL, $2, &@1); }
  | F_MULTIQUERY arglast { $$ = checkedCmd(ID(F_MULTIQUERY, 1), F_MULTIQUERY, NULL, $2, &@1); }
  | F_MULTIQUERYTEXT arglast { $$ = checkedCmd(ID(F_MULTIQUERYTEXT, 1), F_MULTIQUERYTEXT, NULL, $2, &@1); }
  | F_MULTIQUERYJS arglast { $$ = checkedCmd(ID(F_MULTIQUERYJS, 1), F_MULTIQUERYJS, NULL, $2, &@1); }
  | F_MULTIQUERYCOUNT arglast { $$ = checkedCmd(ID(F_MULTIQUERYCOUNT, 1), F_MULTIQUERYCOUNT, NULL, $2, &@1); }
  | F_QUERY arg arglast { $$ = newCmd(ID(F_QUERY, 2), NULL, $2, $3, NULL, NULL); }
  | F_QUERYTEXT arg arglast { $$ = newCmd(ID(F_QUERYTEXT, 2), NULL, $2, $3, NULL, NULL); }
  | F_QUERYJS arg arglast { $$ = newCmd(ID(F_QUERYJS, 2), NULL, $2, $3, NULL, NULL); }
  | F_MULTIQUERY arg arglast { $$ = newCmd(ID(F_MULTIQUERY, 2), NULL, $2, $3, NULL, NULL); }
  | F_MULTIQUERYTEXT arg arglast { $$ = newCmd(ID(F_MULTIQUERYTEXT, 2), NULL, $2, $3, NULL, NULL); }
  | F_MULTIQUERYJS arg arglast { $$ = newCmd(ID(F_MULTIQUERYJS, 2), NULL, $2, $3, NULL, NULL); }
  | F_MULTIQUERYCOUNT arg arglast { $$ = newCmd(ID(F_MULTIQUERYCOUNT, 2), NULL, $2, $3, NULL, NULL); }
  | F_REPEATINCL arg arg arg arglast { $$ = newCmd(ID(F_REPEATINCL, 4), getRepeatUpBound($4), $2, $3, $5, NULL); }
  | F_REPEATEXCL arg arg arg arglast { $$ = newCmd(ID(F_REPEATEXCL, 4), getRepeatUpBound($4), $2, $3, $5, NULL); }
  | F_IFEQ arg arglast { $$ = newCmd(ID(F_IFEQ, 2), NULL, $2, $3, NULL, NULL); }
  | F_IFEQ arg arg arglast { $$ = newCmd(ID(F_IFEQ, 3), NULL, $2, $3, $4, NULL); }
  | F_IFEQ arg arg arg arglast { $$ = newCmd(ID(F_IFEQ, 4), NULL, $2, $3, $4, $5); }
  | F_IFNEQ arg arglast { $$ = newCmd(ID(F_IFNEQ, 2), NULL, $2, $3, NULL, NULL); }
  | F_IFNEQ arg arg arglast { $$ = newCmd(ID(F_IFNEQ, 3), NULL, $2, $3, $4, NULL); }
  | F_IFNEQ arg arg arg arglast { $$ = newCmd(ID(F_IFNEQ, 4), NULL, $2, $3, $4, $5); }
  | F_IFGT arg arglast { $$ = newCmd(ID(F_IFGT, 2), NULL, $2, $3, NULL, NULL); }
  | F_IFGT arg arg arglast { $$ = newCmd(ID(F_IFGT, 3), NULL, $2, $3, $4, NULL); }
  | F_IFGT arg arg arg arglast { $$ = newCmd(ID(F_IFGT, 4), NULL, $2, $3, $4, $5); }
  | F_IFGTE arg arglast { $$ = newCmd(ID(F_IFGTE, 2), NULL, $2, $3, NULL, NULL); }
  | F_IFGTE arg arg arglast { $$ = newCmd(ID(F_IFGTE, 3), NULL, $2, $3, $4, NULL); }
  | F_IFGTE arg arg arg arglast { $$ = newCmd(ID(F_IFGTE, 4), NULL, $2, $3, $4, $5); }
  | F_IFLT arg arglast { $$ = newCmd(ID(F_IFLT, 2), NULL, $2, $3, NULL, NULL); }
  | F_IFLT arg arg arglast { $$ = newCmd(ID(F_IFLT, 3), NULL, $2, $3, $4, NULL); }
  | F_IFLT arg arg arg arglast { $$ = newCmd(ID(F_IFLT, 4), NULL, $2, $3, $4, $5); }
  | F_IFLTE arg arglast { $$ = newCmd(ID(F_IFLTE, 2), NULL, $2, $3, NULL, NULL); }
  | F_IFLTE arg arg arglast { $$ = newCmd(ID(F_IFLTE, 3), NULL, $2, $3, $4, NULL); }
  | F_IFLTE arg arg arg arglast { $$ = newCmd(ID(F_IFLTE, 4), NULL, $2, $3, $4, $5); }
  | F_IFAND arg arglast { $$ = newCmd(ID(F_IFAND, 2), NULL, $2, $3, NULL, NULL); }
  | F_IFAND arg arg arglast { $$ = newCmd(ID(F_IFAND, 3), NULL, $2, $3, $4, NULL); }
  | F_IFAND arg arg arg arglast { $$ = newCmd(ID(F_IFAND, 4), NULL, $2, $3, $4, $5); }
  | F_IFOR arg arglast { $$ = newCmd(ID(F_IFOR, 2), NULL, $2, $3, NULL, NULL); }
  | F_IFOR arg arg arglast { $$ = newCmd(ID(F_IFOR, 3), NULL, $2, $3, $4, NULL); }
  | F_IFOR arg arg arg arglast { $$ = newCmd(ID(F_IFOR, 4), NULL, $2, $3, $4, $5); }
  | F_CALCPLUS arg arglast { $$ = newCmd(ID(F_CALCPLUS, 2), NULL, $2, $3, NULL, NULL); }
  | F_CALCMIN arg arglast { $$ = newCmd(ID(F_CALCMIN, 2), NULL, $2, $3, NULL, NULL); }
  | F_CALCMULT arg arglast { $$ = newCmd(ID(F_CALCMULT, 2), NULL, $2, $3, NULL, NULL); }
  | F_CALCDIV arg arglast { $$ = newCmd(ID(F_CALCDIV, 2), NULL, $2, $3, NULL, NULL); }
  | F_ERRORMESSAGE arglast { $$ = newCmd(ID(F_ERRORMESSAGE, 1), NULL, $2, NULL, NULL, NULL); }
  | F_ERRORFOUND CMD_END { $$ = newCmd(ID(F_ERRORFOUND, 0), NULL, NULL, NULL, NULL, NULL); }
    /* error productions: each yields no command */
  | F_UNDEF HTML_TEXT { SYNTAX(SYNTAX_UNKNOWN_CMD, F_UNDEF, @1); $$ = NULL; }
  | F_UNDEF ARG_TEXT error CMD_END { zqFree($2); SYNTAX(SYNTAX_UNKNOWN_CMD, F_UNDEF, @1); $$ = NULL; }
  | F_UNDEF error CMD_END { SYNTAX(SYNTAX_UNKNOWN_CMD, F_UNDEF, @1); $$ = NULL; }
  | F_SETARRAY error HTML_TEXT { zqFree($1); SYNTAX(SYNTAX_TOO_FEW_IN, F_SETARRAY, @1); $$ = NULL; }
  | F_SETARRAYONCE error HTML_TEXT { zqFree($1); SYNTAX(SYNTAX_TOO_FEW_IN, F_SETARRAYONCE, @1); $$ = NULL; }
  | F_IFEQ error HTML_TEXT { SYNTAX(SYNTAX_TOO_FEW_IN, F_IFEQ, @1); $$ = NULL; }
  | F_IFNEQ error HTML_TEXT { SYNTAX(SYNTAX_TOO_FEW_IN, F_IFNEQ, @1); $$ = NULL; }
  | F_IFGT error HTML_TEXT { SYNTAX(SYNTAX_TOO_FEW_IN, F_IFGT, @1); $$ = NULL; }
  | F_IFGTE error HTML_TEXT { SYNTAX(SYNTAX_TOO_FEW_IN, F_IFGTE, @1); $$ = NULL; }
  | F_IFLT error HTML_TEXT { SYNTAX(SYNTAX_TOO_FEW_IN, F_IFLT, @1); $$ = NULL; }
  | F_IFLTE error HTML_TEXT { SYNTAX(SYNTAX_TOO_FEW_IN, F_IFLTE, @1); $$ = NULL; }
  | F_IFAND error HTML_TEXT { SYNTAX(SYNTAX_TOO_FEW_IN, F_IFAND, @1); $$ = NULL; }
  | F_IFOR error HTML_TEXT { SYNTAX(SYNTAX_TOO_FEW_IN, F_IFOR, @1); $$ = NULL; }
  | F_REPEATINCL error HTML_TEXT { SYNTAX(SYNTAX_TOO_FEW_IN, F_REPEATINCL, @1); $$ = NULL; }
  | F_REPEATEXCL error HTML_TEXT { SYNTAX(SYNTAX_TOO_FEW_IN, F_REPEATEXCL, @1); $$ = NULL; }
  | F_CALCPLUS error HTML_TEXT { SYNTAX(SYNTAX_TOO_FEW_IN, F_CALCPLUS, @1); $$ = NULL; }
  | F_CALCMIN error HTML_TEXT { SYNTAX(SYNTAX_TOO_FEW_IN, F_CALCMIN, @1); $$ = NULL; }
  | F_CALCMULT error HTML_TEXT { SYNTAX(SYNTAX_TOO_FEW_IN, F_CALCMULT, @1); $$ = NULL; }
  | F_CALCDIV error HTML_TEXT { SYNTAX(SYNTAX_TOO_FEW_IN, F_CALCDIV, @1); $$ = NULL; }
  ;


arg:
    ARG_END { $$ = NULL; }
  | cmd arg { $$ = addArgElem($2, ELEM_CMD, $1); }
  | ARG_TEXT arg { $$ = addTokenElem($2, ELEM_TEXT, $1); }
  | ARG_GETVAR arg { $$ = addTokenElem($2, ELEM_GETVAR, $1); }
  | ARG_NUMVAR arg { $$ = addTokenElem($2, ELEM_NUMVAR, $1); }
  | ARG_MINARRAY arg { $$ = addTokenElem($2, ELEM_MINARRAY, $1); }
  | ARG_MAXARRAY arg { $$ = addTokenElem($2, ELEM_MAXARRAY, $1); }
  | ARG_GETARRAY arg { $$ = arrayElem($2, $1, @1); }
  ;

arglast:
    CMD_END { $$ = NULL; }
  | EOF_TAG { leaveInclude(); $$ = NULL; }
  | cmd arglast { $$ = addArgElem($2, ELEM_CMD, $1); }
  | ARG_TEXT arglast { $$ = addTokenElem($2, ELEM_TEXT, $1); }
  | ARG_GETVAR arglast { $$ = addTokenElem($2, ELEM_GETVAR, $1); }
  | ARG_NUMVAR arglast { $$ = addTokenElem($2, ELEM_NUMVAR, $1); }
  | ARG_MINARRAY arglast { $$ = addTokenElem($2, ELEM_MINARRAY, $1); }
  | ARG_MAXARRAY arglast { $$ = addTokenElem($2, ELEM_MAXARRAY, $1); }
  | ARG_GETARRAY arglast { $$ = arrayElem($2, $1, @1); }
  ;

%%

/* An array reference takes the element after it as its index. */
static Arg *arrayElem(Arg *rest, char *name, struct ZqLocation loc) {
    if (!rest) {
        SYNTAX(SYNTAX_MISSING_INDEX, 0, loc);
        zqFree(name);
        return NULL;
    }
    return addTokenElem(rest, ELEM_GETARRAY, name);
}

extern "C" ZQ_EXPORT int vexlo_error(const char *message) {
    (void)message;
    // Outside a run there is no parse to report to.
    if (inpr) inpr->scan.seam->syntaxError(SYNTAX_DETECTED, 0, &vexlo_lloc);
    return 0;
}

int32_t doParse(void) {
    ZQ_ALLOC_SCOPE("vexlo_parse");
    inpr->scan.skipPageText = 0;
    int32_t result = vexlo_parse();
    zqScannerPark();
    // Without this line an error in a page's first command loses the page
    // without a word.
    if (result == 1) zqLog(MSG_PARSE_ABANDONED, zqCurrentFileName(), vexlo_lineno);
    if (result == 2) zqLog(MSG_PARSER_NO_MEMORY, zqCurrentFileName());
    return result;
}
