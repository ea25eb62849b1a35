// The run's side of the parse seam: each complete top-level command is
// executed, and each syntax error is logged with the text it has always had.
#include "exec/exec.h"
#include "grammar/parse.h"
#include "grammar.hh"

// Connects the parser to execution: reports arrive through zqSeam, which points at zqRunSeam by
// default, a finished command goes to executeCmd, and a syntax error becomes one log line.
// runCommand owns a command until executeCmd returns SuspendedCode; from then on the suspension
// keeps it, and destroying it here would leave the replay with freed memory.
static void runCommand(Cmd *cmd, const struct ZqLocation *where) {
    (void)where;
    if (executeCmd(cmd, 1) != SuspendedCode) destroyCmd(&cmd);
}

// The command part of the message of a keyword's own error production.
static const char *tooFewIn(int32_t keyword) {
    // Both repeat keywords share one message. A keyword without a message gives null, which
    // logSyntaxError takes as nothing to log.
    switch (keyword) {
    case F_SETARRAY: return "Syntax error: Too few arguments in <? setvariable";
    case F_SETARRAYONCE: return "Syntax error: Too few arguments in <? setvariableonce";
    case F_IFEQ: return "Syntax error: Too few arguments in <? if eq";
    case F_IFNEQ: return "Syntax error: Too few arguments in <? if neq";
    case F_IFGT: return "Syntax error: Too few arguments in <? if gt";
    case F_IFGTE: return "Syntax error: Too few arguments in <? if gte";
    case F_IFLT: return "Syntax error. Too few arguments in <? if lt";
    case F_IFLTE: return "Syntax error: Too few arguments in <? if lte";
    case F_IFAND: return "Syntax error: Too few arguments in <? if and";
    case F_IFOR: return "Syntax error: Too few arguments in <? if or";
    case F_REPEATINCL:
    case F_REPEATEXCL: return "Syntax error: Too few arguments in <? repeat";
    case F_CALCPLUS: return "Syntax error: Too few arguments in <? calc +";
    case F_CALCMIN: return "Syntax error: Too few arguments in <? calc -";
    case F_CALCMULT: return "Syntax error: Too few arguments in <? calc *";
    case F_CALCDIV: return "Syntax error Too few arguments in <? calc /";
    default: return nullptr;
    }
}

static void logSyntaxError(int32_t kind, int32_t keyword, const struct ZqLocation *where) {
    const char *what = nullptr;
    switch (kind) {
    case SYNTAX_TOO_FEW: what = "Syntax error: Too few arguments in cmd"; break;
    case SYNTAX_TOO_MANY: what = "Syntax error: Cmd ending with too many arguments."; break;
    case SYNTAX_UNKNOWN_CMD: what = "Syntax error: Unknown Cmd"; break;
    case SYNTAX_TOO_FEW_IN: what = tooFewIn(keyword); break;
    case SYNTAX_MISSING_INDEX: what = "Syntax error: Missing array Index"; break;
    // Logged without a line number, so this kind writes its own message and returns before where
    // is read.
    case SYNTAX_ENDS_INSIDE:
        zqLog("%s: Syntax error: File ends inside cmd\n", zqCurrentFileName());
        return;
    default: return; // the parser's own report is not logged
    }
    if (what) zqLog("%s, line %d: %s\n", zqCurrentFileName(), where->log_line, what);
}

const struct ZqParseSeam zqRunSeam = {runCommand, logSyntaxError, nullptr};
// A pointer, so that zqCheckTemplate can put another seam in place for one parse and then restore
// this one.
const struct ZqParseSeam *zqSeam = &zqRunSeam;
