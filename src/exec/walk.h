// SPDX-License-Identifier: MIT
/* The element walk of a body for the page, and the copy of an argument of
 * one element: fast paths under the contract of exec/shaped.h. The general
 * path reaches them through the executor, and they reach it only through
 * what they return and the callable it hands them. */
#ifndef ZQ_EXEC_WALK_H
#define ZQ_EXEC_WALK_H

#include "exec/lookup.h"
#include "exec/result.h"
#include "exec/shaped.h"

ZQ_BEGIN_DECLS

/* A walk of elements for the page: its cursor, and what it reads once. */
struct PageWalk {
    const EscapeTable *escapes;
    char *at;
    bool nested; /* where a command may nest: runShaped may run it */
};

static inline bool mayNest(const ZQ_Interpreter *ip) { return ip->execDepth < MAX_EXEC_NESTING; }

static inline PageWalk startWalk(uint32_t flags) { return PageWalk{escapesOf(flags), pageCursor(), mayNest(inpr)}; }

/* An argument of one text or one numbered variable, most of them (a
 * compared value, a calc operand, an if's branch), without the element
 * walk's set-up: what expanding it gives in *result (its offset, or 0 for
 * the page); false where the element walk must run. */
static inline bool quickArg(const Arg *arg, uint32_t flags, int32_t direct, int32_t *result) {
    const ArgElem *e = arg ? arg->elems : nullptr;
    if (!e || e->next || !zqFast(FAST_PATHS)) return false;
    ArgBuffer *b = &inpr->argBuffer;
    int32_t start = b->length;
    if (e->kind == ELEM_TEXT) {
        const char *text = static_cast<const char *>(e->value);
        size_t len = e->length;
        if (direct) {
            ZQ_TAKEN(TAKEN_QUICK_ARG);
            putoutBytes(text, len, 1);
            *result = 0;
            return true;
        }
        if (text && len + 1 < static_cast<size_t>(b->capacity - start)) {
            ZQ_TAKEN(TAKEN_QUICK_ARG);
            memcpy(b->text + start, text, len + 1);
            b->length = start + static_cast<int32_t>(len) + 1;
            *result = start;
            return true;
        }
    } else if (e->kind == ELEM_NUMVAR) {
        ZQ_TAKEN(TAKEN_QUICK_ARG);
        lookupNumvarElem(e, flags, direct);
        *result = 0;
        if (direct) return true;
        terminateArgText(b);
        *result = start;
        return true;
    }
    return false;
}

ZQ_END_DECLS

/* Straight to the page while skipOutput is clear (the caller tests it), the
 * elements of a body mostly: texts, numbered variables and commands. Stops
 * at the first other element, and behind a command that set skipOutput
 * (nothing else changes it): returns where it stopped, null at the end,
 * with the cursor in w still to be put back. Texts and fields go out at the
 * cursor, which is put back before anything else runs. A command runShaped
 * does not finish goes to general(cmd, branch), the general path, with the
 * branch its if's result selected or SHAPED_UNDECIDED for the whole
 * command; where that
 * suspends, sets *suspended and returns at once. With the fast paths off it
 * takes nothing. */
extern "C++" template <typename General>
__attribute__((always_inline)) inline ArgElem *walkToPage(ArgElem *e, uint32_t flags, PageWalk *w, bool *suspended,
                                                          General general) {
    if (!zqFast(FAST_PATHS)) return e;
    ZQ_TAKEN(TAKEN_WALK);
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
            int32_t branch = SHAPED_UNDECIDED;
            leavePageCursor(at);
            if (cmd && cmd->shape && nested) {
                branch = runShaped(cmd, ip);
                if (branch == SHAPED_DONE) {
                    at = pageCursor();
                    continue;
                }
            }
            if (general(cmd, branch) == EXEC_SUSPENDED) {
                *suspended = true;
                return nullptr;
            }
            at = pageCursor();
            if (ip->skipOutput) {
                e = e->next;
                break;
            }
            nested = mayNest(ip);
        } else {
            break;
        }
    }
    w->at = at;
    w->nested = nested;
    return e;
}

#endif
