// SPDX-License-Identifier: MIT
// Running command trees: argument expansion, actions and bodies, and the
// replay of a suspended command. This is the general path, the definition
// of what every command gives; the fast paths of exec/shaped.h's contract
// are reached from here and come back here for what they leave.
#include <string.h>

#include "exec/exec.h"
#include "exec/rowplan.h"
#include "exec/walk.h"
#include "textdb/textdb.h"
#include "vars/vars.h"

// A text of the argument buffer by offset; "" where the expansion failed.
static const char *argText(int32_t offset) {
    const ArgBuffer &b = inpr->argBuffer;
    if (!b.text || offset < 0 || offset >= b.capacity) return "";
    return b.text + offset;
}

#define MAX_OPEN_KEYS 16

static int32_t expandElems(Arg *arg, uint32_t flags, int32_t direct);
static int32_t runCounted(Cmd *cmd, int32_t direct, int32_t branch);

__attribute__((noinline)) static int32_t expandCollected(Arg *arg, uint32_t flags);

int32_t expandArg(Arg *arg, uint32_t flags, int32_t direct) {
    if (!direct && !inpr->argCollecting) return expandCollected(arg, flags);
    int32_t r;
    return quickArg(arg, flags, direct, &r) ? r : expandElems(arg, flags, direct);
}

// A collected argument reports the buffer limit once, for all the pieces,
// bodies and nested commands it holds.
static int32_t expandCollected(Arg *arg, uint32_t flags) {
    ZQ_Interpreter *ip = inpr;
    ip->argCollecting = 1;
    int32_t r = expandArg(arg, flags, 0);
    ip->argCollecting = 0;
    return r;
}

// The general path for a command the walk hands on.
static inline auto walkGeneral() {
    return [](Cmd *cmd, int32_t branch) { return runCounted(cmd, 1, branch); };
}

// The elements from e on, each as it comes; 0 or EXEC_SUSPENDED.
static int32_t expandFrom(ArgElem *e, uint32_t flags, int32_t direct) {
    ArgBuffer *b = &inpr->argBuffer;
    // Array references whose index holds another array reference nest.
    int32_t keys[MAX_OPEN_KEYS];
    int32_t openKeys = 0;
    for (; e; e = e->next) {
        int32_t bound = direct && openKeys == 0;
        const char *text = static_cast<const char *>(e->value);
        switch (e->kind) {
        case ELEM_TEXT:
            putoutBytes(text, e->length, bound);
            break;
        case ELEM_GETVAR:
            lookupVar(text, flags, bound);
            break;
        case ELEM_NUMVAR:
            lookupNumvarElem(e, flags, bound);
            break;
        case ELEM_CMD: {
            int32_t before = b->length;
            int32_t r = executeCmd(static_cast<Cmd *>(e->value), bound);
            if (r == EXEC_SUSPENDED) return EXEC_SUSPENDED;
            // Continue the text the nested command ended, but drop only a
            // terminator that command itself appended.
            if (!bound && b->length > before && b->text[b->length - 1] == '\0') --b->length;
            break;
        }
        case ELEM_GETARRAY:
            if (openKeys < MAX_OPEN_KEYS && text) {
                int32_t at = pushBytes(b, text, e->length);
                if (at >= 0) {
                    keys[openKeys++] = at;
                    continue;
                }
            }
            break;
        case ELEM_MINARRAY:
        case ELEM_MAXARRAY:
            lookupArray(text, flags, bound);
            break;
        default:
            zqLog(MSG_INVALID_ELEMENT);
            break;
        }
        // The element just output is the index of the innermost open key; an
        // entry found that way is in turn the index of the key around it.
        while (openKeys > 0) {
            int32_t keyStart = keys[--openKeys];
            b->length = keyStart;
            lookupArray(b->text + keyStart, flags, direct && openKeys == 0);
        }
    }
    return 0;
}


__attribute__((noinline)) static int32_t expandElems(Arg *arg, uint32_t flags, int32_t direct) {
    ArgBuffer *b = &inpr->argBuffer;
    int32_t start = b->length;
    if (!arg) {
        if (direct) return -1;
        terminateArgText(b);
        return start;
    }
    ArgElem *e = arg->elems;
    if (direct && !inpr->skipOutput) {
        PageWalk w = startWalk(flags);
        bool suspended = false;
        e = walkToPage(e, flags, &w, &suspended, walkGeneral());
        if (suspended) return EXEC_SUSPENDED;
        leavePageCursor(w.at);
        if (!e) return 0;
    }
    if (expandFrom(e, flags, direct) == EXEC_SUSPENDED) return EXEC_SUSPENDED;
    if (direct) return 0;
    terminateArgText(b);
    return start;
}

// The elements of a body for the page from e on, with the cursor in w kept
// from one iteration to the next. 0 or EXEC_SUSPENDED.
static int32_t walkRest(ArgElem *e, uint32_t flags, PageWalk *w) {
    const ZQ_Interpreter *ip = inpr;
    if (!ip->skipOutput) {
        bool suspended = false;
        e = walkToPage(e, flags, w, &suspended, walkGeneral());
        if (suspended) return EXEC_SUSPENDED;
    }
    if (e) {
        leavePageCursor(w->at);
        if (expandFrom(e, flags, 1) == EXEC_SUSPENDED) return EXEC_SUSPENDED;
        w->at = pageCursor();
        w->nested = mayNest(ip);
    }
    return 0;
}

// The rows of a body by its plan; a row the plan hands on goes on the
// general way from where the plan stopped.
__attribute__((noinline)) static int32_t walkPlanned(const RowPlan *plan, uint32_t flags, BodyLevel *level,
                                                     int32_t from, int32_t to, QueryRow *row) {
    const ZQ_Interpreter *ip = inpr;
    PageWalk w = startWalk(flags);
    auto general = [&w, flags, ip](ArgElem *rest, char **at, size_t *room, bool *planned) {
        w.at = *at;
        if (walkRest(rest, flags, &w) == EXEC_SUSPENDED) return false;
        *at = w.at;
        *room = argRoom(ip);
        *planned = !ip->skipOutput && w.nested;
        return true;
    };
    if (!walkPlan(plan, level, from, to, row, &w.at, w.escapes, argRoom(ip), general)) return EXEC_SUSPENDED;
    leavePageCursor(w.at);
    return EXEC_DONE;
}

// The iterations of a body: step(), with the level at index and row, for
// each index from from to to; EXEC_DONE, or EXEC_SUSPENDED where a step
// suspended.
template <typename Step>
__attribute__((always_inline)) static inline int32_t iterate(BodyLevel *level, int64_t from, int64_t to,
                                                             QueryRow *row, Step step) {
    // A 64-bit counter, so a loop up to the 32-bit limit ends.
    for (int64_t i = from; i <= to && zqIterationAllowed(); ++i) {
        level->row = row;
        level->index = static_cast<int32_t>(i);
        if (step() == EXEC_SUSPENDED) return EXEC_SUSPENDED;
        if (row && row->next) row = row->next;
    }
    return EXEC_DONE;
}

// Expands the body once per index and row; complete as doQuery gives it for
// the rows. Returns EXEC_DONE, EXEC_TOO_DEEP or EXEC_SUSPENDED.
static int32_t runBody(Cmd *cmd, Arg *body, int32_t from, int32_t to, QueryRow *rows, int32_t complete,
                       int32_t direct) {
    ZQ_Interpreter *ip = inpr;
    if (ip->bodyDepth > MAX_CMD_DEPTH - 2) {
        zqLog(MSG_MAX_CMD_DEPTH, zqCurrentFileName());
        return EXEC_TOO_DEEP;
    }
    int32_t d = ++ip->bodyDepth;
    BodyLevel *level = &ip->bodyLevels[d];
    level->complete = rows ? complete : 0;
    uint32_t flags = cmd->id;
    // Without a body a query or an error command prints field 1 of its rows;
    // from depth 10 on there is no name for it, and the lookup reports that.
    bool fieldOne = !body && (flags & (CMDF_QUERY | CMDF_ERROR));
    const char *numvar = fieldOne ? numvarDefaults[d] : nullptr;
    int32_t r;
    if (direct && body && body->elems->next) {
        // A body of several elements for the page keeps its cursor from one
        // iteration to the next; the rows of a query may have a plan.
        const RowPlan *plan = planToWalk(cmd, body, ip, level, rows, from, to);
        if (plan) {
            r = walkPlanned(plan, flags, level, from, to, rows);
        } else {
            PageWalk w = startWalk(flags);
            r = iterate(level, from, to, rows, [&] { return walkRest(body->elems, flags, &w); });
            if (r != EXEC_SUSPENDED) leavePageCursor(w.at);
        }
    } else {
        r = iterate(level, from, to, rows, [&] {
            int32_t before = ip->argBuffer.length;
            int32_t done = fieldOne ? lookupNumvar(numvar, flags, direct) : expandArg(body, flags, direct);
            // Collected iterations run together into one text.
            if (!direct && ip->argBuffer.length > before && ip->argBuffer.text[ip->argBuffer.length - 1] == '\0')
                --ip->argBuffer.length;
            return done;
        });
    }
    --ip->bodyDepth;
    return r;
}

// The body an if's result selects, run as a body of one iteration; an if
// without branches prints its result.
__attribute__((noinline)) static int32_t runBranch(Cmd *cmd, int32_t result, int32_t direct) {
    Arg *body = cmd->firstArg->next->next;
    if (!body) {
        putoutBytes(result ? "1" : "0", 1, direct);
    } else if (result == 0) {
        body = body->next;
    }
    return runBody(cmd, body, 0, 0, nullptr, 0, direct);
}

// Out of line, so that the shaped commands' way needs no frame for it.
__attribute__((noinline)) static int32_t perform(Cmd *cmd, int32_t direct) {
    ZQ_Interpreter *ip = inpr;
    uint32_t id = cmd->id;
    int32_t start = ip->argBuffer.length;
    int32_t firstOff = -1, secondOff = -1;
    Arg *rest = cmd->firstArg;

    if (id & CMDF_ARG1) {
        if (!rest) {
            zqLog(MSG_MISSING_FIRST_ARG, id, zqCurrentFileName());
            return EXEC_NO_ACTION;
        }
        firstOff = expandArg(rest, 0, 0);
        rest = rest->next;
        if (id & CMDF_ARG2) {
            if (!rest) {
                zqLog(MSG_MISSING_SECOND_ARG, id,
                      zqCurrentFileName());
                ip->argBuffer.length = start;
                return EXEC_NO_ACTION;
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
    int32_t complete = 0;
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
        if (name && strcmp(name, "lang") == 0) zqSelectLanguage(first);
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
        result = zqIncludeFile(cmd, first, direct);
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
            int32_t n = doQuery(first, id, &rows, &complete);
            if (id == CommandId::MULTIQUERYCOUNT) {
                putoutNumber(n, direct);
            } else if (id == CommandId::MULTIQUERY || id == CommandId::MULTIQUERYTEXT ||
                       id == CommandId::MULTIQUERYJS) {
                to = n - 1;
            }
        } else if (id & CMDF_IF) {
            return runBranch(cmd, doIf(first, second, id), direct);
        } else if (id & CMDF_CALC) {
            char s[CALC_RESULT_SIZE];
            int32_t n = calcInto(first, second, id, s);
            if (n >= 0) putoutBytes(s, static_cast<size_t>(n), direct);
        } else if (id & CMDF_ERROR) {
            int32_t r = doError(id, &rows);
            if (id == CommandId::ERRORFOUND) putoutNumber(r, direct);
        } else {
            return EXEC_NO_ACTION;
        }
        break;
    }

    if (id & CMDF_OUTPUT) result = runBody(cmd, body, from, to, rows, complete, direct);
    freeQueryRows(&rows);
    return result;
}

// A command the general way, counted in execDepth: the whole of it
// (SHAPED_UNDECIDED), or the branch a decision of its if selected.
__attribute__((noinline)) static int32_t runCounted(Cmd *cmd, int32_t direct, int32_t branch) {
    if (!cmd) return EXEC_NO_COMMAND;
    ZQ_Interpreter *ip = inpr;
    int32_t depth = ip->execDepth;
    if (depth >= MAX_EXEC_NESTING) {
        zqLog(MSG_MAX_CMD_DEPTH, zqCurrentFileName());
        return EXEC_TOO_DEEP;
    }
    if (depth == 0) ip->includeTick = 0;
    ip->execDepth = depth + 1;
    int32_t result = branch < 0 ? perform(cmd, direct) : runBranch(cmd, branch, direct);
    ip->execDepth = depth;
    if (depth == 0) zqTopLevelDone(cmd, result);
    return result;
}

// A shaped command for the page goes to its runner first. One it finishes
// needs no bookkeeping of a command in progress, which nothing it does
// reads; at the top level that bookkeeping acts only on a suspension or a
// replay, and neither reaches the runner.
int32_t executeCmd(Cmd *cmd, int32_t direct) {
    const ZQ_Interpreter *ip = inpr;
    int32_t branch = SHAPED_UNDECIDED;
    if (cmd && cmd->shape && direct && !ip->skipOutput && mayNest(ip)) {
        branch = runShaped(cmd, ip);
        if (branch == SHAPED_DONE) return EXEC_DONE;
    }
    return runCounted(cmd, direct, branch);
}

void zqResumeWaiting(void) {
    int32_t slot = zqBeginReplay();
    if (slot < 0) return;
    Cmd *cmd = inpr->suspensions[slot].resumeCmd;
    zqEndReplay(slot, cmd, executeCmd(cmd, 1));
}
