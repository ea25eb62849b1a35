// Running command trees: value arguments, actions, bodies and the
// suspension of a command around an include inside its body.
#include <string.h>

#include "exec/exec.h"
#include "source/source.h"
#include "vars/vars.h"

// A text of the argument buffer by offset; "" where the expansion failed.
static const char *argText(int32_t offset) {
    const ArgBuffer &b = inpr->argBuffer;
    if (!b.text || offset < 0 || offset >= b.capacity) return "";
    return b.text + offset;
}

// The include command. Returns 0, or -2 / -9 as executeCmd.
static int32_t runInclude(Cmd *cmd, const char *path, int32_t direct) {
    ZQ_Interpreter *ip = inpr;
    bool inBody = direct && ip->bodyDepth >= 0;
    int32_t tick = inBody ? ++ip->includeTick : 0;
    if (ip->skipOutput) {
        // A replay: everything before the suspending include, other includes
        // among it, reached the page in an earlier pass.
        if (inBody && ip->suspendTop >= 0 && ip->suspensions[ip->suspendTop].includeCmd == cmd &&
            ip->suspensions[ip->suspendTop].includeTick == tick) {
            ip->skipOutput = 0;
            --ip->suspendTop;
        }
        return 0;
    }
    if (!inBody) {
        // Outside bodies, and in values, which cannot be suspended: the file
        // follows the current top-level command.
        doInclude(path, 0);
        return 0;
    }
    if (ip->suspendTop > MAX_SUSPENSIONS - 2) {
        zqLog("vexlo - ERROR in executeCmd: MAX_CMD_DEPTH exceeded! (%s)\n", zqCurrentFileName());
        return -2;
    }
    Suspension &s = ip->suspensions[++ip->suspendTop];
    s.resumeCmd = nullptr;
    s.includeCmd = cmd;
    s.includeTick = tick;
    if (doInclude(path, 1) < 0) {
        --ip->suspendTop;
        return 0;
    }
    return SuspendedCode;
}

// Expands the body once per index and row. Returns 0, -2 or -9.
static int32_t runBody(Cmd *cmd, Arg *body, int32_t from, int32_t to, QueryRow *rows, int32_t direct) {
    ZQ_Interpreter *ip = inpr;
    if (ip->bodyDepth > MAX_CMD_DEPTH - 2) {
        zqLog("vexlo - ERROR in executeCmd: MAX_CMD_DEPTH exceeded! (%s)\n", zqCurrentFileName());
        return -2;
    }
    int32_t d = ++ip->bodyDepth;
    QueryRow *row = rows;
    // A 64-bit counter, so a loop up to the 32-bit limit ends.
    for (int64_t i = from; i <= to && zqIterationAllowed(); ++i) {
        ip->bodyLevels[d].row = row;
        ip->bodyLevels[d].index = static_cast<int32_t>(i);
        int32_t before = ip->argBuffer.length;
        int32_t r;
        if (!body && (cmd->id & (CMDF_QUERY | CMDF_ERROR))) {
            r = lookupNumvar(numvarDefaults[d], cmd->id, direct);
        } else {
            r = expandArg(body, cmd->id, direct);
        }
        if (r == SuspendedCode) {
            --ip->bodyDepth;
            if (ip->bodyDepth == -1 && ip->suspendTop >= 0) ip->suspensions[ip->suspendTop].resumeCmd = cmd;
            return SuspendedCode;
        }
        // Collected iterations run together into one text.
        if (!direct && ip->argBuffer.length > before && ip->argBuffer.text[ip->argBuffer.length - 1] == '\0')
            --ip->argBuffer.length;
        if (row && row->next) row = row->next;
    }
    --ip->bodyDepth;
    return 0;
}

static int32_t perform(Cmd *cmd, int32_t direct) {
    ZQ_Interpreter *ip = inpr;
    uint32_t id = cmd->id;
    int32_t start = ip->argBuffer.length;
    int32_t firstOff = -1, secondOff = -1;
    Arg *rest = cmd->firstArg;

    if (id & CMDF_ARG1) {
        if (!rest) {
            zqLog("vexlo - ERROR in executeCmd: Missing 1st argument in cmd ID%X! (%s)\n", id, zqCurrentFileName());
            return -3;
        }
        firstOff = expandArg(rest, 0, 0);
        rest = rest->next;
        if (id & CMDF_ARG2) {
            if (!rest) {
                zqLog("vexlo - ERROR in executeCmd: Missing 2nd argument in cmd ID%X! (%s)\n", id,
                      zqCurrentFileName());
                ip->argBuffer.length = start;
                return -3;
            }
            secondOff = expandArg(rest, 0, 0);
            rest = rest->next;
        }
    }
    // The texts stay readable until something is appended; every action
    // reads them first.
    ip->argBuffer.length = start;
    const char *first = argText(firstOff);
    const char *second = argText(secondOff);

    int32_t from = 0, to = 0;
    QueryRow *rows = nullptr;
    Arg *body = rest;
    int32_t result = 0;

    switch (id) {
    case CommandId::ECHO:
    case CommandId::PRINT:
    case CommandId::PRINTJS:
        break;
    case CommandId::SETVARIABLE:
    case CommandId::SETVARIABLEONCE: {
        const char *name = static_cast<const char *>(cmd->param);
        if (name && strcmp(name, "lang") == 0) ZQ_Interpreter_SetLanguage(first);
        if (name) insertVar(&ip->varTree, name, first, id == CommandId::SETVARIABLE ? 1 : 0);
        break;
    }
    case CommandId::SETARRAY:
    case CommandId::SETARRAYONCE: {
        const char *name = static_cast<const char *>(cmd->param);
        if (name) insertArray(&ip->varTree, name, first, second, id == CommandId::SETARRAY ? 1 : 0);
        break;
    }
    case CommandId::INCLUDE:
        result = runInclude(cmd, first, direct);
        if (result != 0) return result;
        break;
    case CommandId::BASE64:
        doBase64(first);
        break;
    case CommandId::REPEATINCL:
    case CommandId::REPEATEXCL: {
        doRepeat(first, second, &from, &to);
        int64_t lo = from, hi = to;
        if (id == CommandId::REPEATEXCL) ++lo;
        // Without its flag (an empty closing bracket) the upper bound counts.
        const int32_t *upperExclusive = static_cast<const int32_t *>(cmd->param);
        if (upperExclusive && *upperExclusive == 1) --hi;
        if (lo > INT32_MAX || hi < INT32_MIN || lo > hi) {
            from = 1;
            to = 0;
        } else {
            from = static_cast<int32_t>(lo);
            to = static_cast<int32_t>(hi);
        }
        break;
    }
    default:
        if (id & CMDF_QUERY) {
            int32_t n = doQuery(first, id, &rows);
            if (id == CommandId::MULTIQUERYCOUNT) {
                putoutNumber(n, direct);
            } else if (id == CommandId::MULTIQUERY || id == CommandId::MULTIQUERYTEXT ||
                       id == CommandId::MULTIQUERYJS) {
                to = n - 1;
            }
        } else if (id & CMDF_IF) {
            int32_t r = doIf(first, second, id);
            if (!body) {
                putoutBytes(r ? "1" : "0", 1, direct);
            } else if (r == 0) {
                body = body->next;
            }
        } else if (id & CMDF_CALC) {
            char s[CALC_RESULT_SIZE];
            int32_t n = calcInto(first, second, id, s);
            if (n >= 0) putoutBytes(s, static_cast<size_t>(n), direct);
        } else if (id & CMDF_ERROR) {
            int32_t r = doError(id, &rows);
            if (id == CommandId::ERRORFOUND) putoutNumber(r, direct);
        } else {
            return -3;
        }
        break;
    }

    if (id & CMDF_OUTPUT) result = runBody(cmd, body, from, to, rows, direct);
    freeQueryRows(&rows);
    return result;
}

int32_t executeCmd(Cmd *cmd, int32_t direct) {
    if (!cmd) return -1;
    ZQ_Interpreter *ip = inpr;
    if (ip->execDepth >= MAX_EXEC_NESTING) {
        zqLog("vexlo - ERROR in executeCmd: MAX_CMD_DEPTH exceeded! (%s)\n", zqCurrentFileName());
        return -2;
    }
    bool topLevel = ip->execDepth == 0;
    if (topLevel) ip->includeTick = 0;
    ++ip->execDepth;
    int32_t result = perform(cmd, direct);
    --ip->execDepth;
    if (topLevel && result != SuspendedCode && ip->skipOutput) {
        // The replay never reached its include again (fewer rows, another
        // branch): end it with the command instead of silencing what follows.
        ip->skipOutput = 0;
        if (ip->suspendTop >= 0 && ip->suspensions[ip->suspendTop].resumeCmd == cmd) --ip->suspendTop;
    }
    return result;
}

void zqReleaseSuspensions(void) {
    ZQ_Interpreter *ip = inpr;
    for (int32_t i = ip->suspendTop; i >= 0; --i) {
        Cmd *cmd = ip->suspensions[i].resumeCmd;
        bool seen = false;
        for (int32_t j = i + 1; j <= ip->suspendTop; ++j) seen = seen || ip->suspensions[j].resumeCmd == cmd;
        if (cmd && !seen) destroyCmd(&cmd);
    }
    ip->suspendTop = -1;
    ip->skipOutput = 0;
}
