// SPDX-License-Identifier: MIT
// Running command trees: argument expansion, actions and bodies, and the
// replay of a suspended command. This is the general path; the fast paths
// beside it decide under the contract of exec/shaped.h, and it acts on what
// they decide: the page walk here, the shaped commands and quick operands
// (exec/shaped.h) and the row plans (exec/rowplan.h).
#include <string.h>

#include "exec/exec.h"
#include "exec/rowplan.h"
#include "exec/shaped.h"
#include "textdb/textdb.h"
#include "vars/vars.h"

// A text of the argument buffer by offset; "" where the expansion failed.
static const char *argText(int32_t offset) {
    const ArgBuffer &b = inpr->argBuffer;
    if (!b.text || offset < 0 || offset >= b.capacity) return "";
    return b.text + offset;
}

// Ends the text that starts at start as its own argument text. The byte at
// length is not always a NUL: when nothing was appended since start it may be
// left over from an earlier command's texts.
static void terminateText(ArgBuffer *b) {
    if (b->length < b->capacity) {
        b->text[b->length++] = '\0';
        return;
    }
    pushBytes(b, "", 0);
    if (b->text && b->length < b->capacity) ++b->length;
}

#define MAX_OPEN_KEYS 16

static int32_t expandElems(Arg *arg, uint32_t flags, int32_t direct);

// A branch of one text at the cursor, counted as the body it stands for.
static inline char *putBranch(char *at, const ArgElem *text) {
    if (zqIterationAllowed() && text->length > 0)
        at = writePiece(at, static_cast<const char *>(text->value), text->length);
    return at;
}

// Most arguments are one text or one numbered variable (a compared value, a
// calc operand, an if's branch): those skip the element walk's set-up.
static inline int32_t expandOneArg(Arg *arg, uint32_t flags, int32_t direct) {
    const ArgElem *e = arg ? arg->elems : nullptr;
    if (!e || e->next || !zqFast(FAST_PATHS)) return expandElems(arg, flags, direct);
    ArgBuffer *b = &inpr->argBuffer;
    int32_t start = b->length;
    if (e->kind == ELEM_TEXT) {
        const char *text = static_cast<const char *>(e->value);
        size_t len = e->length;
        if (direct) {
            putoutBytes(text, len, 1);
            return 0;
        }
        if (text && len + 1 < static_cast<size_t>(b->capacity - start)) {
            memcpy(b->text + start, text, len + 1);
            b->length = start + static_cast<int32_t>(len) + 1;
            return start;
        }
    } else if (e->kind == ELEM_NUMVAR) {
        lookupNumvarElem(e, flags, direct);
        if (direct) return 0;
        terminateText(b);
        return start;
    }
    return expandElems(arg, flags, direct);
}

// A collected argument reports the buffer limit once, for all the pieces,
// bodies and nested commands it holds.
int32_t expandArg(Arg *arg, uint32_t flags, int32_t direct) {
    ZQ_Interpreter *ip = inpr;
    if (direct || ip->argCollecting) return expandOneArg(arg, flags, direct);
    ip->argCollecting = 1;
    int32_t r = expandOneArg(arg, flags, direct);
    ip->argCollecting = 0;
    return r;
}

// A walk of elements for the page: its cursor, and what it reads once.
struct PageWalk {
    const EscapeTable *escapes;
    char *at;
    bool nested; // where executeCmd takes a shaped command's own way
};

static inline bool nestedDepth(const ZQ_Interpreter *ip) {
    return ip->execDepth > 0 && ip->execDepth < MAX_EXEC_NESTING;
}

static inline PageWalk startWalk(uint32_t flags) {
    return PageWalk{escapesOf(flags), pageCursor(), nestedDepth(inpr)};
}

// Straight to the page while skipOutput is clear (the caller tests it), the
// elements of a body mostly: texts, numbered variables and commands. Stops
// at the first other element, and behind a command that set skipOutput
// (nothing else changes it): returns where it stopped, null at the end,
// with the cursor in w still to be put back. Texts and fields go out at the
// cursor, which is put back before anything else runs. Sets *suspended, and
// returns at once, where a command suspended.
__attribute__((always_inline)) static inline ArgElem *walkToPage(ArgElem *e, uint32_t flags, PageWalk *w,
                                                                  bool *suspended) {
    const ZQ_Interpreter *ip = inpr;
    const EscapeTable *escapes = w->escapes;
    char *at = w->at;
    bool nested = w->nested;
    for (; e; e = e->next) {
        uint32_t kind = e->kind;
        if (kind == ELEM_TEXT) {
            at = writePiece(at, static_cast<const char *>(e->value), e->length);
        } else if (kind == ELEM_NUMVAR) {
            const char *value = numvarTextIn(ip, e);
            if (value) {
                at = writeEscaped(at, value, escapes);
            } else {
                leavePageCursor(at);
                lookupNumvarElem(e, flags, 1);
                at = pageCursor();
            }
        } else if (kind == ELEM_CMD) {
            Cmd *cmd = static_cast<Cmd *>(e->value);
            // A nested shaped command whose output is one piece goes out
            // at the cursor, as executeCmd would run it.
            if (cmd && cmd->shape && nested) {
                int64_t value;
                ShapedOutcome outcome = decideShaped(cmd, ip, &value);
                if (outcome == SHAPED_WHOLE) {
                    at = putoutWholeAt(at, value);
                    continue;
                }
                const ArgElem *text = outcome == SHAPED_BRANCH ? branchText(cmd, ip, value != 0) : nullptr;
                if (text) {
                    at = putBranch(at, text);
                    continue;
                }
            }
            leavePageCursor(at);
            if (executeCmd(cmd, 1) == EXEC_SUSPENDED) {
                *suspended = true;
                return nullptr;
            }
            at = pageCursor();
            if (ip->skipOutput) {
                e = e->next;
                break;
            }
            nested = nestedDepth(ip);
        } else {
            break;
        }
    }
    w->at = at;
    w->nested = nested;
    return e;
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
        terminateText(b);
        return start;
    }
    ArgElem *e = arg->elems;
    if (direct && !inpr->skipOutput && zqFast(FAST_PATHS)) {
        PageWalk w = startWalk(flags);
        bool suspended = false;
        e = walkToPage(e, flags, &w, &suspended);
        if (suspended) return EXEC_SUSPENDED;
        leavePageCursor(w.at);
        if (!e) return 0;
    }
    if (expandFrom(e, flags, direct) == EXEC_SUSPENDED) return EXEC_SUSPENDED;
    if (direct) return 0;
    terminateText(b);
    return start;
}

// The elements of a row for the page from e on, the general way, with the
// cursor in w kept. 0 or EXEC_SUSPENDED.
static int32_t walkRest(ArgElem *e, uint32_t flags, PageWalk *w) {
    const ZQ_Interpreter *ip = inpr;
    if (!ip->skipOutput) {
        bool suspended = false;
        e = walkToPage(e, flags, w, &suspended);
        if (suspended) return EXEC_SUSPENDED;
    }
    if (e) {
        leavePageCursor(w->at);
        if (expandFrom(e, flags, 1) == EXEC_SUSPENDED) return EXEC_SUSPENDED;
        w->at = pageCursor();
        w->nested = nestedDepth(ip);
    }
    return 0;
}

// The rows of a body by its plan, while skipOutput is clear and nested
// shaped commands take their own way; a row the plan hands on goes on the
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

// runBody's iterations for a body of several elements for the page: the
// walk keeps its cursor from one to the next.
static int32_t walkRows(Cmd *cmd, Arg *body, uint32_t flags, BodyLevel *level, int32_t from, int32_t to,
                        QueryRow *row) {
    const ZQ_Interpreter *ip = inpr;
    // The plan's word steps put their branches as branchText would.
    if (row && row->next && from < to && !ip->skipOutput && nestedDepth(ip) &&
        ip->bodyDepth <= MAX_CMD_DEPTH - 2 && zqFast(FAST_ROW_PLANS)) {
        RowPlan *plan = planFor(cmd, body, ip->bodyDepth, level->complete);
        if (plan) return walkPlanned(plan, flags, level, from, to, row);
    }
    PageWalk w = startWalk(flags);
    // A 64-bit counter, so a loop up to the 32-bit limit ends.
    for (int64_t i = from; i <= to && zqIterationAllowed(); ++i) {
        level->row = row;
        level->index = static_cast<int32_t>(i);
        if (walkRest(body->elems, flags, &w) == EXEC_SUSPENDED) return EXEC_SUSPENDED;
        if (row && row->next) row = row->next;
    }
    leavePageCursor(w.at);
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
    QueryRow *row = rows;
    if (direct && !fieldOne && body && body->elems && body->elems->next && zqFast(FAST_PATHS)) {
        int32_t r = walkRows(cmd, body, flags, level, from, to, row);
        --ip->bodyDepth;
        return r;
    }
    // A 64-bit counter, so a loop up to the 32-bit limit ends.
    for (int64_t i = from; i <= to && zqIterationAllowed(); ++i) {
        level->row = row;
        level->index = static_cast<int32_t>(i);
        int32_t before = ip->argBuffer.length;
        int32_t r = fieldOne ? lookupNumvar(numvar, flags, direct) : expandArg(body, flags, direct);
        if (r == EXEC_SUSPENDED) {
            --ip->bodyDepth;
            return EXEC_SUSPENDED;
        }
        // Collected iterations run together into one text.
        if (!direct && ip->argBuffer.length > before && ip->argBuffer.text[ip->argBuffer.length - 1] == '\0')
            --ip->argBuffer.length;
        if (row && row->next) row = row->next;
    }
    --ip->bodyDepth;
    return EXEC_DONE;
}

// The body an if's result selects, run as a body of one iteration.
static int32_t runBranch(Cmd *cmd, int32_t result, int32_t direct) {
    Arg *body = cmd->firstArg->next->next;
    if (!body) {
        putoutBytes(result ? "1" : "0", 1, direct);
    } else if (result == 0) {
        body = body->next;
    }
    return runBody(cmd, body, 0, 0, nullptr, 0, direct);
}

// A branch of one text put for the page; false where the branch must run
// as a body.
static inline bool putBranchText(const Cmd *cmd, int32_t result, int32_t direct) {
    const ArgElem *e = direct ? branchText(cmd, inpr, result) : nullptr;
    if (!e) return false;
    if (zqIterationAllowed()) putoutBytes(static_cast<const char *>(e->value), e->length, 1);
    return true;
}

// runBranch for a command that has not counted itself in execDepth.
__attribute__((noinline)) static int32_t runBranchNested(Cmd *cmd, int32_t result, int32_t direct) {
    ++inpr->execDepth;
    int32_t done = runBranch(cmd, result, direct);
    --inpr->execDepth;
    return done;
}

// A shaped command as its decision has it, without the general tests;
// EXEC_UNDECIDED, having done nothing, where the general path runs it.
static inline int32_t runShaped(Cmd *cmd, int32_t direct) {
    int64_t value;
    ShapedOutcome outcome = decideShaped(cmd, inpr, &value);
    if (outcome == SHAPED_UNDECIDED) return EXEC_UNDECIDED;
    if (outcome == SHAPED_WHOLE) {
        putoutWhole(value, direct);
        return EXEC_DONE;
    }
    int32_t result = static_cast<int32_t>(value);
    if (putBranchText(cmd, result, direct)) return EXEC_DONE;
    return runBranchNested(cmd, result, direct);
}

// An if or a calc of quick operands as decideQuick has it; EXEC_UNDECIDED
// where its operands must be expanded.
static int32_t runQuick(Cmd *cmd, int32_t direct) {
    int32_t result;
    char s[CALC_RESULT_SIZE];
    QuickOutcome outcome = decideQuick(cmd, &result, s);
    if (outcome == QUICK_UNDECIDED) return EXEC_UNDECIDED;
    if (outcome == QUICK_CALC) {
        if (result >= 0) putoutBytes(s, static_cast<size_t>(result), direct);
        return EXEC_DONE;
    }
    if (putBranchText(cmd, result, direct)) return EXEC_DONE;
    return runBranch(cmd, result, direct);
}

// Out of line, so that the shaped commands' way needs no frame for it.
__attribute__((noinline)) static int32_t perform(Cmd *cmd, int32_t direct) {
    ZQ_Interpreter *ip = inpr;
    uint32_t id = cmd->id;
    if ((id & (CMDF_IF | CMDF_CALC)) && zqFast(FAST_PATHS)) {
        int32_t done = runQuick(cmd, direct);
        if (done != EXEC_UNDECIDED) return done;
    }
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
            return EXEC_NO_ACTION;
        }
        break;
    }

    if (id & CMDF_OUTPUT) result = runBody(cmd, body, from, to, rows, complete, direct);
    freeQueryRows(&rows);
    return result;
}

__attribute__((noinline)) static int32_t executeAny(Cmd *cmd, int32_t direct) {
    if (!cmd) return EXEC_NO_COMMAND;
    ZQ_Interpreter *ip = inpr;
    int32_t depth = ip->execDepth;
    if (depth >= MAX_EXEC_NESTING) {
        zqLog(MSG_MAX_CMD_DEPTH, zqCurrentFileName());
        return EXEC_TOO_DEEP;
    }
    // A nested shaped command has tried its own way in executeCmd already.
    int32_t result = EXEC_UNDECIDED;
    if (depth == 0) {
        ip->includeTick = 0;
        if (cmd->shape && zqFast(FAST_PATHS)) result = runShaped(cmd, direct);
    }
    if (result == EXEC_UNDECIDED) {
        ip->execDepth = depth + 1;
        result = perform(cmd, direct);
        ip->execDepth = depth;
    }
    if (depth == 0) zqTopLevelDone(cmd, result);
    return result;
}

// Most commands are nested, and most nested ones in a body are shaped: those
// are run without the bookkeeping of a command in progress, which nothing
// they do at once reads.
int32_t executeCmd(Cmd *cmd, int32_t direct) {
    if (cmd && cmd->shape && zqFast(FAST_PATHS)) {
        int32_t depth = inpr->execDepth;
        if (depth > 0 && depth < MAX_EXEC_NESTING) {
            int32_t result = runShaped(cmd, direct);
            if (result != EXEC_UNDECIDED) return result;
        }
    }
    return executeAny(cmd, direct);
}

void zqResumeWaiting(void) {
    int32_t slot = zqBeginReplay();
    if (slot < 0) return;
    Cmd *cmd = inpr->suspensions[slot].resumeCmd;
    zqEndReplay(slot, cmd, executeCmd(cmd, 1));
}
