// SPDX-License-Identifier: MIT
/* The executor's fast paths, and the contract every one of them keeps.
 *
 * The general path (executor.cpp) is the definition of what a command
 * gives; a fast path takes a shorter way to the same result. These are all
 * of them, each in its file:
 *   - shapeCmd (shaped.cpp): the one place a command's form is chosen, once
 *     it is complete. An if eq or neq of a field and a word is SHAPE_WORD,
 *     a calc of literal whole numbers and loop indexes SHAPE_WHOLE, any
 *     other if or calc of two operands of one text or one numbered variable
 *     each SHAPE_QUICK. Nothing at run time looks at a command's operands
 *     to choose its way again.
 *   - runShaped (here): the one runner of a shaped command, at the page
 *     cursor; the element walk and executeCmd both call it.
 *   - decideQuick (shaped.cpp): the decision of a SHAPE_QUICK command,
 *     which runShaped calls out of line.
 *   - walkToPage (walk.h): the element walk of a body for the page.
 *   - quickArg (walk.h): an argument of one text or one numbered variable
 *     copied without the element walk's set-up.
 *   - the row plans (rowplan.h, rowplan.cpp): the rows of a query walked by
 *     a plan laid out once, where the page goes through the output buffer.
 *
 * The contract: a fast path decides a command only where the general path
 * would give the same page, the same log lines and the same writes, and
 * where the general path would allocate nothing. In particular:
 *   - an operand is read in place only where its copy into the argument
 *     buffer would have fitted in the room the buffer has (ARG_ROOM_INDEX
 *     for a loop index's text), since a copy that grows the buffer may fail
 *     and log;
 *   - a calc is worked out in integers only for whole operands from 0 to
 *     CALC_WHOLE_MAX (calcWholeValue);
 *   - anything the general path would report (a missing row or field, a
 *     level not open, a depth limit, a calc operand that is no number) is
 *     left to it.
 * A decision (shapedField, wordOrder, decideWhole, decideQuick's operands
 * and results, the row plans' word and count steps) only reads, and logs
 * nothing: a calc operand that is no number leaves the calc undecided, and
 * the general path logs it. Where a command is left undecided, the general
 * path runs it from its start. The walk and quickArg log only through the
 * general path's own functions they call, at the same point and once:
 * lookupNumvarElem for a field that reports, and putoutBytes and
 * terminateArgText for an argument buffer that must grow. A fast path
 * reaches the general path only through what it returns or through the
 * callable the executor hands it, so that no file of them calls the
 * executor.
 *
 * The test build can turn the fast paths off (zqFast) to compare, and
 * counts what each of them decides (zqFastTaken). */
#ifndef ZQ_EXEC_SHAPED_H
#define ZQ_EXEC_SHAPED_H

#include "base/interp.h"
#include "exec/buffer.h"
#include "exec/evaluate.h"
#include "tree/cmdtree.h"

ZQ_BEGIN_DECLS

/* Room a loop index's text is given in the argument buffer: its at most 12
 * bytes with the NUL, with a margin. */
#define ARG_ROOM_INDEX 24

/* Decides a command's shape, once it is complete and before it first runs. */
void shapeCmd(Cmd *cmd);

/* What each fast path decided, counted in the test build only. ORDER
 * FASTTAKEN: kept in step with the names in tests/exec. */
enum FastTaken : uint32_t {
    TAKEN_QUICK_ARG,  /* quickArg copied or wrote an argument */
    TAKEN_WALK,       /* walkToPage took a body's elements */
    TAKEN_WORD,       /* runShaped decided a SHAPE_WORD if */
    TAKEN_WHOLE,      /* runShaped wrote a SHAPE_WHOLE calc */
    TAKEN_QUICK_IF,   /* decideQuick decided an if */
    TAKEN_QUICK_CALC, /* decideQuick worked out a calc */
    TAKEN_BRANCH,     /* runShaped put a branch of one text */
    TAKEN_PLAN_ROW,   /* a row plan took a row whole */
    TAKEN_KINDS
};
#ifdef ZQ_TEST_HOOKS
extern uint32_t zqFastTaken[TAKEN_KINDS];
#define ZQ_TAKEN(kind) (++zqFastTaken[kind])
#else
#define ZQ_TAKEN(kind) ((void)0)
#endif

/* The argument buffer's room; a buffer without text has no capacity. */
static inline size_t argRoom(const ZQ_Interpreter *ip) {
    return static_cast<size_t>(ip->argBuffer.capacity - ip->argBuffer.length);
}

/* Whether a SHAPE_WORD command's word and the field's text differ, as the
 * byte order would say for an if eq or neq (0 where equal, else 1), where
 * both operands would have fitted in room; false where undecided. */
static inline bool wordOrder(const Cmd *cmd, const char *text, size_t room, int32_t *order) {
    const char *word = cmd->word;
    size_t length = cmd->need - 1, n = 0;
    while (n < length && text[n] == word[n]) ++n;
    *order = !(n == length && text[n] == '\0');
    // A field that differs is measured on for the room its copy takes.
    if (*order)
        while (text[n]) ++n;
    return cmd->need + n + 1 <= room;
}

/* The field a SHAPE_WORD command compares, where the general path would
 * find it without a report; null otherwise. */
static inline const char *shapedField(const Cmd *cmd, const ZQ_Interpreter *ip) {
    const CmdOperand &f = cmd->operand[1];
    if (f.level > ip->bodyDepth) return nullptr;
    const QueryRow *row = ip->bodyLevels[f.level].row;
    if (!row || row->fieldCount <= f.value) return nullptr;
    return row->fields[f.value];
}

/* A SHAPE_WHOLE calc of the operands l and r: its value, where the copies
 * of its operands fit in room and calcWholeValue works it out. */
static inline bool decideWhole(const Cmd *cmd, size_t room, int64_t l, int64_t r, int64_t *value) {
    return cmd->need <= room && calcWholeValue(l, r, cmd->id, value);
}

/* An operand of a SHAPE_WHOLE command: a literal or a loop index. */
static inline int64_t wholeOperand(const CmdOperand &o, const ZQ_Interpreter *ip, bool *open) {
    if (o.level < 0) return o.value;
    *open = *open && o.level <= ip->bodyDepth;
    return *open ? ip->bodyLevels[o.level].index : 0;
}

/* The branch of one text an if's result selects, which needs no body level
 * of its own: nothing in it can read one. Null where the branch must run
 * as a body, or the body's depth limit would report. */
static inline const ArgElem *branchText(const Cmd *cmd, const ZQ_Interpreter *ip, int32_t result) {
    const ArgElem *e = cmd->branch[result ? 0 : 1];
    if (!e || ip->bodyDepth > MAX_CMD_DEPTH - 2) return nullptr;
    return e;
}

/* A SHAPE_QUICK command for the page: QUICK_UNDECIDED, the if's result (0
 * or 1), or QUICK_WRITTEN with the calc's text written at the page cursor.
 * Out of line: its operands' texts and the calc's need room on the stack. */
enum : int32_t { QUICK_UNDECIDED = -1, QUICK_WRITTEN = 2 };
int32_t decideQuick(const Cmd *cmd);

/* What runShaped did: SHAPED_DONE, its output written; SHAPED_UNDECIDED,
 * nothing done, the general path runs the command; or the if's result (0
 * or 1), nothing written, where it selects a branch that must run as a
 * body, which the general path does. */
enum : int32_t { SHAPED_UNDECIDED = -1, SHAPED_DONE = -2 };

/* Runs a shaped command at the page cursor, while skipOutput is clear and
 * the command may nest. The cursor is the page's own (pageCursor), not a
 * copy handed in by address, which would cost every caller a stack guard
 * where the runner is out of line. */
static inline int32_t runShaped(const Cmd *cmd, const ZQ_Interpreter *ip) {
    if (!zqFast(FAST_PATHS)) return SHAPED_UNDECIDED;
    int32_t r;
    if (cmd->shape == SHAPE_WORD) {
        const char *text = shapedField(cmd, ip);
        int32_t order;
        if (!text || !wordOrder(cmd, text, argRoom(ip), &order)) return SHAPED_UNDECIDED;
        ZQ_TAKEN(TAKEN_WORD);
        r = judgeIf(order, cmd->id);
    } else if (cmd->shape == SHAPE_WHOLE) {
        bool open = true;
        int64_t l = wholeOperand(cmd->operand[0], ip, &open), rr = wholeOperand(cmd->operand[1], ip, &open), value;
        if (!open || !decideWhole(cmd, argRoom(ip), l, rr, &value)) return SHAPED_UNDECIDED;
        ZQ_TAKEN(TAKEN_WHOLE);
        leavePageCursor(putoutWholeAt(pageCursor(), value));
        return SHAPED_DONE;
    } else {
        r = decideQuick(cmd);
        if (r == QUICK_UNDECIDED) return SHAPED_UNDECIDED;
        if (r == QUICK_WRITTEN) return SHAPED_DONE;
    }
    const ArgElem *e = branchText(cmd, ip, r);
    if (!e) return r;
    ZQ_TAKEN(TAKEN_BRANCH);
    // Counted as the body it stands for.
    if (zqIterationAllowed() && e->length > 0)
        leavePageCursor(writePiece(pageCursor(), static_cast<const char *>(e->value), e->length));
    return SHAPED_DONE;
}

ZQ_END_DECLS

#endif
