// SPDX-License-Identifier: MIT
/* The log's messages, one named format each. The call sites pass these
 * literals to zqLog, so the compiler checks their arguments.
 *
 * The messages of the first part are the ones a template can cause; they are
 * listed in docs/template-language.md ("Log messages"), and a test holds the
 * two lists against each other. One define per message, its format on one
 * line: the test reads this file.
 *
 * A function name inside a message text ("in pushStr", "in executeCmd") is
 * historical: the texts stay as logs have always read them, wherever the
 * code that logs them now lies. */
#ifndef ZQ_MESSAGES_H
#define ZQ_MESSAGES_H

/* --- caused by templates (listed in the language reference) --- */
#define MSG_SYNTAX_UNKNOWN_CMD "%s, line %d: Syntax error: Unknown Cmd\n"
// The arguments are the file name, then the line as an int. By ZqLocation the line named is that
// of the last command keyword, command end or array reference read, so it can lie above the spot
// at fault.
#define MSG_SYNTAX_TOO_FEW_ARGS "%s, line %d: Syntax error: Too few arguments in cmd\n"
#define MSG_SYNTAX_TOO_MANY_ARGS "%s, line %d: Syntax error: Cmd ending with too many arguments.\n"
// The text says setvariable where the define says SETARRAY, so search a log by the text and the
// sources by the define.
#define MSG_SYNTAX_FEW_SETARRAY "%s, line %d: Syntax error: Too few arguments in <? setvariable\n"
#define MSG_SYNTAX_FEW_SETARRAYONCE "%s, line %d: Syntax error: Too few arguments in <? setvariableonce\n"
#define MSG_SYNTAX_FEW_IFEQ "%s, line %d: Syntax error: Too few arguments in <? if eq\n"
#define MSG_SYNTAX_FEW_IFNEQ "%s, line %d: Syntax error: Too few arguments in <? if neq\n"
#define MSG_SYNTAX_FEW_IFGT "%s, line %d: Syntax error: Too few arguments in <? if gt\n"
#define MSG_SYNTAX_FEW_IFGTE "%s, line %d: Syntax error: Too few arguments in <? if gte\n"
#define MSG_SYNTAX_FEW_IFLT "%s, line %d: Syntax error. Too few arguments in <? if lt\n"
#define MSG_SYNTAX_FEW_IFLTE "%s, line %d: Syntax error: Too few arguments in <? if lte\n"
#define MSG_SYNTAX_FEW_IFAND "%s, line %d: Syntax error: Too few arguments in <? if and\n"
#define MSG_SYNTAX_FEW_IFOR "%s, line %d: Syntax error: Too few arguments in <? if or\n"
#define MSG_SYNTAX_FEW_REPEAT "%s, line %d: Syntax error: Too few arguments in <? repeat\n"
#define MSG_SYNTAX_FEW_CALCPLUS "%s, line %d: Syntax error: Too few arguments in <? calc +\n"
#define MSG_SYNTAX_FEW_CALCMIN "%s, line %d: Syntax error: Too few arguments in <? calc -\n"
#define MSG_SYNTAX_FEW_CALCMULT "%s, line %d: Syntax error: Too few arguments in <? calc *\n"
#define MSG_SYNTAX_FEW_CALCDIV "%s, line %d: Syntax error Too few arguments in <? calc /\n"
#define MSG_SYNTAX_MISSING_INDEX "%s, line %d: Syntax error: Missing array Index\n"
#define MSG_PARSE_ABANDONED "%s, near line %d: Syntax error: parse abandoned\n"
#define MSG_SYNTAX_FILE_ENDS "%s: Syntax error: File ends inside cmd\n"
// zqLog treats only % as special, so the braces and question marks print as they stand: key abc
// reads {?abc?}.
#define MSG_TEXT_FIELD_NOT_FOUND "%s: WARNING - HTML-Text entry {?%s?} not found in database\n"
#define MSG_TEXT_FIELD_FALLBACK "vexlo - Fallback for DB-Field {?%s?}\n"
#define MSG_NUMVAR_NO_FIELD "%s: Invalid numVar Index $%s\n"
#define MSG_NUMVAR_NO_LEVEL "%s, near line %d: Invalid numVar Index $%s\n"
#define MSG_NUMVAR_NO_NAME "%s, near line %d: Invalid numVar Index\n"
// The boundary is passed as text because it did not read as a number. zqLog escapes its control
// bytes, so a boundary of 5 and a line feed prints as 5\n and the message stays on one line.
#define MSG_REPEAT_LOWER_NO_NUMBER \
    "%s, near line %d: Warning: Lower boundary %s of repeat is no valid number in current context\n"
#define MSG_REPEAT_UPPER_NO_NUMBER \
    "%s, near line %d: Warning: Upper boundary %s of repeat is no valid number in current context\n"
#define MSG_CALC_FIRST_NO_NUMBER \
    "%s, near line %d: Warning: 1st operator %s of calc is no valid number in current context\n"
#define MSG_CALC_SECOND_NO_NUMBER \
    "%s, near line %d: Warning: 2nd operator %s of calc is no valid number in current context\n"
#define MSG_QUERY_NO_RESULT "%s: No query result received for %s.\n"
#define MSG_QUERY_FAILED "vexlo - ERROR in doQuery: fQuery() returned -1! (%s)\n"
// %lu makes zqLog fetch an unsigned long, so each time must be passed as that type. zqTimes counts
// clock ticks and these are milliseconds: at 100 ticks a second, 25 ticks must arrive here as 250.
#define MSG_QUERY_SLOW "%s, query %s: Real Time %lums, User Time %lums, System Time %lums\n"
// The command's ID comes before the string and prints in upper-case hexadecimal without a prefix:
// 26 reads ID1A.
#define MSG_MISSING_FIRST_ARG "vexlo - ERROR in executeCmd: Missing 1st argument in cmd ID%X! (%s)\n"
#define MSG_MISSING_SECOND_ARG "vexlo - ERROR in executeCmd: Missing 2nd argument in cmd ID%X! (%s)\n"
#define MSG_MAX_CMD_DEPTH "vexlo - ERROR in executeCmd: MAX_CMD_DEPTH exceeded! (%s)\n"
#define MSG_MAX_INCLUDE_DEPTH "vexlo - ERROR in pushStr: MAX_INCLUDE_DEPTH for including %s exceeded! (%s)\n"
// The error is passed as words, not as a number. zqLog cuts a message at 499 bytes, so a very long
// path pushes out the error text and the final line feed.
#define MSG_MAP_FAILED "ERROR: mmap() on file %s failed with error '%s' => No parsing...\n"
// Once this is logged for a collected argument, argCollecting is 2; arguments nested in it count
// as part of it.
#define MSG_ARG_MAXLEN "vexlo - ERROR in pushStr: ARG_MAXLEN exceeded! (%s)\n"
#define MSG_REPEAT_NO_BOUND "vexlo - ERROR in getRepeatUpBound: NO MEMORY or missing repeat boundary. (%s)\n"

/* --- about the host, the system and memory --- */
#define MSG_CREATE_NO_CALLBACKS "vexlo - ERROR in ZQ_Interpreter_Create: no valid callbacks!\n"
// zqLog writes nothing while the log is closed, so a failure before zqOpenLog leaves no trace of
// this message.
#define MSG_CREATE_NO_MEMORY "vexlo - ERROR in ZQ_Interpreter_Create: NO MEMORY!\n"
#define MSG_RUN_INVALID "vexlo - ERROR in ZQ_Interpreter_Run: no valid interpreter-struct or input-path!\n"
#define MSG_RUN_BUSY "vexlo - ERROR in ZQ_Interpreter_Run: illegal multiple instances!\n"
#define MSG_RUN_STATISTICS \
    "vexlo - %s: Real Time %lums, User Time %lums, System Time %lums - %d HTML-Text-Fields parsed\n"
#define MSG_NO_INTERPRETER "vexlo - ERROR in %s: no valid interpreter-struct!\n"
// The stars are literal and the name is the sole argument, which keeps the variable's value out of
// the log.
#define MSG_VARIABLE_SET "vexlo - CGI-Variable set: %s=***!\n"
#define MSG_FUNCTION_NO_MEMORY "vexlo - ERROR in %s: NO MEMORY!\n"
// getTooltipVar cuts the value to its first character, so only the digits 3 to 9 get here: 12 is
// read as mode 1, and a letter as 0 through atoi.
#define MSG_TOOLTIPS_ILLEGAL "vexlo - $HTML_TOOLTIPS is set to illegal value %s, resetting to 0 (no tooltips)\n"
// Goes with a result of -1, also when the command line could not be opened or read.
#define MSG_TOOLTIPS_NOT_SET "vexlo - $HTML_TOOLTIPS is not set!\n"
// Logged by each zqOpenLog call, even one that finds the log already open; -1 means the mode was
// not set.
#define MSG_TOOLTIPS_SET "vexlo - $HTML_TOOLTIPS is set to %d\n"
#define MSG_ARG_NO_MEMORY "vexlo - ERROR in pushStr: NO MEMORY while allocating %d Bytes. (%s)\n"
#define MSG_INVALID_ELEMENT "vexlo - ERROR in expandArg: Invalid argElem type\n"
// A QueryRow has 35 field slots: with 4-byte pointers, (152 - 12) / 4. A larger fieldCount would
// point past the record.
#define MSG_QUERY_FIELD_COUNT "vexlo - ERROR in doQuery: row %d of query %s has fieldCount %d! (%s)\n"
#define MSG_QUERY_NULL_FIELDS "vexlo - ERROR in doQuery: row %d of query %s has %d null fields! (%s)\n"
#define MSG_QUERY_NO_MEMORY "vexlo - ERROR in doQuery: NO MEMORY (%s)\n"
#define MSG_INCLUDE_NO_PATH "vexlo - ERROR in pushStr: Empty include path (%s)!\n"
#define MSG_TOKEN_NO_MEMORY "vexlo - ERROR in dataToToken: NO MEMORY! (%s)\n"
#define MSG_PARSER_NO_MEMORY "vexlo - ERROR in pushStr: NO MEMORY while parsing %s with Bison!\n"
#define MSG_LANGUAGE_INVALID "vexlo - ERROR invalid language request for '%s'\n"
#define MSG_LANGUAGE_NO_LINK "vexlo - ERROR could not resolve link '%s'\n"
#define MSG_LANGUAGE_NO_DATABASE "vexlo - ERROR database file %s not found for requested language '%s'\n"
#define MSG_FALLBACK_FAILED "vexlo - ERROR - requested open/mmap of fallback database (%s) failed!\n"
#define MSG_FALLBACK_OPENED \
    "vexlo - Language entries not found for current language. Fallback database (%s) successfully opened\n"
#define MSG_CMD_NO_MEMORY "vexlo - ERROR in createCmd: NO MEMORY! (%s)\n"
#define MSG_ARG_ELEM_NO_MEMORY "vexlo - ERROR in addArgElem: NO MEMORY! (%s)\n"

#endif
