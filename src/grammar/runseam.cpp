// SPDX-License-Identifier: MIT
// The run's side of the parse seam: each complete top-level command is
// executed, and each syntax error is logged with the text it has always had.
#include "base/messages.h"
#include "exec/exec.h"
#include "source/source.h"

// Owns cmd once called. Any result but EXEC_SUSPENDED ends the command here; a suspended one must
// stay alive, because its tree is run again after the included file, and zqEndReplay or
// zqReleaseSuspensions destroys it later. destroyCmd gets the address of the local parameter, so
// the caller's own pointer is not cleared and must not be used afterwards.
static void runCommand(Cmd *cmd, const struct ZqLocation *where) {
    (void)where;
    if (executeCmd(cmd, 1) != EXEC_SUSPENDED) destroyCmd(&cmd);
}

// The message of a keyword's own error production.
static void logTooFewIn(int keyword, int line) {
    const char *file = zqCurrentFileName();
    switch (keyword) {
    case F_SETARRAY: zqLog(MSG_SYNTAX_FEW_SETARRAY, file, line); break;
    case F_SETARRAYONCE: zqLog(MSG_SYNTAX_FEW_SETARRAYONCE, file, line); break;
    case F_IFEQ: zqLog(MSG_SYNTAX_FEW_IFEQ, file, line); break;
    case F_IFNEQ: zqLog(MSG_SYNTAX_FEW_IFNEQ, file, line); break;
    case F_IFGT: zqLog(MSG_SYNTAX_FEW_IFGT, file, line); break;
    case F_IFGTE: zqLog(MSG_SYNTAX_FEW_IFGTE, file, line); break;
    case F_IFLT: zqLog(MSG_SYNTAX_FEW_IFLT, file, line); break;
    case F_IFLTE: zqLog(MSG_SYNTAX_FEW_IFLTE, file, line); break;
    case F_IFAND: zqLog(MSG_SYNTAX_FEW_IFAND, file, line); break;
    case F_IFOR: zqLog(MSG_SYNTAX_FEW_IFOR, file, line); break;
    // Both opening brackets belong to the one word "repeat", so they share a message.
    case F_REPEATINCL:
    case F_REPEATEXCL: zqLog(MSG_SYNTAX_FEW_REPEAT, file, line); break;
    case F_CALCPLUS: zqLog(MSG_SYNTAX_FEW_CALCPLUS, file, line); break;
    case F_CALCMIN: zqLog(MSG_SYNTAX_FEW_CALCMIN, file, line); break;
    case F_CALCMULT: zqLog(MSG_SYNTAX_FEW_CALCMULT, file, line); break;
    case F_CALCDIV: zqLog(MSG_SYNTAX_FEW_CALCDIV, file, line); break;
    // A keyword without a case logs nothing, so a new error production needs its case here.
    default: break;
    }
}

// Only SYNTAX_TOO_FEW_IN reads keyword; the other kinds are told apart by kind alone.
static void logSyntaxError(int kind, int keyword, const struct ZqLocation *where) {
    const char *file = zqCurrentFileName();
    switch (kind) {
    case SYNTAX_TOO_FEW: zqLog(MSG_SYNTAX_TOO_FEW_ARGS, file, where->log_line); break;
    case SYNTAX_TOO_MANY: zqLog(MSG_SYNTAX_TOO_MANY_ARGS, file, where->log_line); break;
    case SYNTAX_UNKNOWN_CMD: zqLog(MSG_SYNTAX_UNKNOWN_CMD, file, where->log_line); break;
    case SYNTAX_TOO_FEW_IN: logTooFewIn(keyword, where->log_line); break;
    case SYNTAX_MISSING_INDEX: zqLog(MSG_SYNTAX_MISSING_INDEX, file, where->log_line); break;
    // This message takes the file name only, with no line.
    case SYNTAX_ENDS_INSIDE: zqLog(MSG_SYNTAX_FILE_ENDS, file); break;
    default: break; // the parser's own report is not logged
    }
}

// The initializers are positional, so their order must follow the members of ZqParseSeam; the
// third is left null.
const struct ZqParseSeam zqRunSeam = {runCommand, logSyntaxError, nullptr};
