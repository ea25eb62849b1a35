// SPDX-License-Identifier: MIT
/* Row plans: a body that the rows of a query walk for the page, laid out
 * once as steps of a text and what follows it (a field of its own rows by
 * slot, a comparison of such a field with a word, the row number, or
 * another shaped command, which hands the row to the general walk). The
 * texts are copied so that whole sixteen-byte blocks can be read and
 * written. Only where the page goes through the output buffer, and only
 * for rows that hold every field the body reads, so a field needs no
 * checks. They keep the contract of exec/shaped.h. */
#ifndef ZQ_EXEC_ROWPLAN_H
#define ZQ_EXEC_ROWPLAN_H

#include "exec/buffer.h"
#include "exec/output.h"
#include "exec/shaped.h"
#include "exec/walk.h"

ZQ_BEGIN_DECLS

struct RowPlan;

#if ZQ_OUTPUT_BUFFER > 0
enum StepKind : uint32_t { STEP_NONE, STEP_FIELD, STEP_WORD, STEP_COUNT, STEP_CMD };

struct PlanStep {
    const char *text;    /* the padded copy, paddedLength bytes */
    uint32_t length;     /* of the text */
    uintptr_t limit;     /* the last cursor with room for the padded copy */
    uint32_t kind;       /* StepKind */
    uint32_t slot;       /* STEP_FIELD: the field's slot; STEP_WORD: 1 where the word step before it
                            compares the same field with the same word; STEP_COUNT: the number added */
    const Cmd *cmd;      /* the command of a STEP_WORD, STEP_COUNT or STEP_CMD */
    const char *branch[2]; /* STEP_WORD: padded copies of the branches */
    uint32_t branchLength[2];
    uintptr_t branchLimit[2];
    ArgElem *elem;       /* where the general walk takes over: the element behind the text */
};

struct RowPlan {
    uint32_t count;
    uint32_t slots;  /* fields the rows must hold */
    int32_t level;   /* the body level it reads */
    ArgElem *elems;  /* the body's, for a row that goes the general way */
};

/* The plan of a body at depth for rows whose first complete fields all
 * hold a text, made at its first walk and kept by the command; null for
 * any other body or rows, or without memory. */
RowPlan *planFor(Cmd *cmd, Arg *body, int32_t depth, int32_t complete);

static inline const PlanStep *planSteps(const RowPlan *plan) {
    return reinterpret_cast<const PlanStep *>(plan + 1);
}

/* A padded text at the cursor: whole blocks where the cursor is at most
 * limit. */
static inline char *putPadded(char *at, const char *text, size_t length, uintptr_t limit) {
    if (reinterpret_cast<uintptr_t>(at) > limit) return writePiece(at, text, length);
    memcpy(at, text, 16);
    for (size_t k = 16; k < length; k += 16) memcpy(at + k, text + k, 16);
    return at + length;
}

ZQ_END_DECLS

/* The rows of a level by its plan from the cursor at, the argument buffer
 * having room; room and the plan's use change only after a row handed on.
 * A row the plan cannot take whole is handed on at the element where it
 * stopped to general(element, &at, &room, &planned), the general walk of
 * the executor, which returns false where a command suspended. Returns
 * false where general did, with the cursor behind the rows in *cursor
 * otherwise. */
extern "C++" template <typename General>
__attribute__((always_inline)) inline bool walkPlan(const RowPlan *plan, BodyLevel *level, int32_t from, int32_t to,
                                                    QueryRow *row, char **cursor, const EscapeTable *escapes,
                                                    size_t room, General general) {
    char *at = *cursor;
    char *const end = pageEnd();
    const PlanStep *const first = planSteps(plan);
    const PlanStep *const last = first + plan->count;
    bool planned = true;
    // A 64-bit counter, so a loop up to the 32-bit limit ends.
    for (int64_t i = from; i <= to && zqIterationAllowed(); ++i) {
        level->row = row;
        level->index = static_cast<int32_t>(i);
        int32_t order = 0;
        ArgElem *rest;
        if (!planned) {
            rest = plan->elems;
            goto handOn;
        }
        for (const PlanStep *step = first; step < last; ++step) {
            at = putPadded(at, step->text, step->length, step->limit);
            // Fields first: they are most of the steps.
            uint32_t kind = step->kind;
            if (kind == STEP_FIELD) {
                at = writeEscapedBefore(at, end, row->fields[step->slot], escapes);
                continue;
            }
            if (kind == STEP_NONE) continue;
            const Cmd *cmd = step->cmd;
            if (kind == STEP_WORD) {
                // The same comparison as the step before decides alike: the
                // room it needs has not changed since.
                if (!step->slot && !wordOrder(cmd, row->fields[cmd->operand[1].value], room, &order))
                    goto stepHandsOn;
                int b = judgeIf(order, cmd->id) ? 0 : 1;
                if (zqIterationAllowed())
                    at = putPadded(at, step->branch[b], step->branchLength[b], step->branchLimit[b]);
                continue;
            }
            if (kind == STEP_COUNT) {
                // decideWhole's own copy for a plus of a literal and rows
                // counted from 0, which calcWholeValue would test again:
                // 857 instructions fewer per status page (bench/run.sh,
                // buffered) than calcWholeValue, 11,958 than decideWhole.
                if (cmd->need > room || i > CALC_WHOLE_MAX) goto stepHandsOn;
                at = putoutWholeBefore(at, end, i + step->slot);
                continue;
            }
            // Other shaped commands: the general walk runs them.
        stepHandsOn:
            rest = step->elem;
            goto handOn;
        }
        ZQ_TAKEN(TAKEN_PLAN_ROW);
        goto next;
    handOn:
        if (!general(rest, &at, &room, &planned)) return false;
    next:
        if (row->next) row = row->next;
    }
    *cursor = at;
    return true;
}

ZQ_BEGIN_DECLS
/* The plan the rows of a body for the page take at the body level level,
 * where they may: several rows, the fast paths on, and every command of the
 * body able to nest (the plan's word steps put their branches as branchText
 * would); null where the rows go the general way. */
static inline const RowPlan *planToWalk(Cmd *cmd, Arg *body, const ZQ_Interpreter *ip, const BodyLevel *level,
                                        const QueryRow *row, int32_t from, int32_t to) {
    if (!row || !row->next || from >= to || ip->skipOutput || !mayNest(ip) || ip->bodyDepth > MAX_CMD_DEPTH - 2 ||
        !zqFast(FAST_ALL))
        return nullptr;
    return planFor(cmd, body, ip->bodyDepth, level->complete);
}
#else
static inline const RowPlan *planToWalk(Cmd *, Arg *, const ZQ_Interpreter *, const BodyLevel *, const QueryRow *,
                                        int32_t, int32_t) {
    return nullptr;
}
ZQ_END_DECLS
extern "C++" template <typename General>
inline bool walkPlan(const RowPlan *, BodyLevel *, int32_t, int32_t, QueryRow *, char **, const EscapeTable *,
                     size_t, General) {
    return true;
}
ZQ_BEGIN_DECLS
#endif

ZQ_END_DECLS

#endif
