// SPDX-License-Identifier: MIT
/* Shaped commands and quick operands: deciding an if or a calc from where
 * its operands are, without expanding them into the argument buffer.
 *
 * The contract of every fast path of the executor (these, the page walk
 * and the row plans): it decides a command only where the general path
 * would give the same page, the same log lines and the same writes, and
 * where the general path would allocate nothing. In particular:
 *   - an operand is read in place only where its copy into the argument
 *     buffer would have fitted in the room the buffer has (ARG_ROOM_INDEX
 *     for a loop index's text), since a copy that grows the buffer may fail
 *     and log;
 *   - a calc is worked out in integers only for whole operands from 0 to
 *     CALC_WHOLE_MAX (calcWholeValue);
 *   - anything the general path would report (a missing row or field, a
 *     level not open, a depth limit) is left to it.
 * A decision here only reads: where it leaves a command undecided, the
 * general path runs it from its start. The executor acts on a decision;
 * the test build can turn the fast paths off (zqFast) to compare. */
#ifndef ZQ_EXEC_SHAPED_H
#define ZQ_EXEC_SHAPED_H

#include "base/interp.h"
#include "exec/evaluate.h"
#include "tree/cmdtree.h"

ZQ_BEGIN_DECLS

/* Room a loop index's text is given in the argument buffer: its at most 12
 * bytes with the NUL, with a margin. */
#define ARG_ROOM_INDEX 24

/* Decides a command's shape, once it is complete and before it first runs. */
void shapeCmd(Cmd *cmd);

/* The argument buffer's room; a buffer without text has no capacity. */
static inline size_t argRoom(const ZQ_Interpreter *ip) {
    return static_cast<size_t>(ip->argBuffer.capacity - ip->argBuffer.length);
}

/* What a shaped command comes to: left to the general path, an if's
 * result, or a calc's whole value. */
enum ShapedOutcome { SHAPED_UNDECIDED, SHAPED_BRANCH, SHAPED_WHOLE };

/* Whether a SHAPE_WORD command's word and the field's text differ, as the
 * byte order would say for an if eq or neq (0 where equal, else 1), where
 * both operands would have fitted in room; false where undecided. The if
 * decides from it with judgeIf. */
static inline bool wordOrder(const Cmd *cmd, const char *text, size_t room, int32_t *order) {
    const char *word = cmd->word;
    size_t length = cmd->need - 1, n = 0;
    while (n < length && text[n] == word[n]) ++n;
    *order = !(n == length && text[n] == '\0');
    // A field that differs is measured on for the room its copy takes.
    if (*order)
        while (text[n]) ++n;
    return cmd->need + n + 1 < room;
}

/* Decides a shaped command where its operands are at hand: the if's result
 * or the calc's value in *value. */
static inline ShapedOutcome decideShaped(const Cmd *cmd, const ZQ_Interpreter *ip, int64_t *value) {
    size_t room = argRoom(ip);
    if (cmd->shape == SHAPE_WORD) {
        const CmdOperand &f = cmd->operand[1];
        if (f.level > ip->bodyDepth) return SHAPED_UNDECIDED;
        const QueryRow *row = ip->bodyLevels[f.level].row;
        if (!row || row->fieldCount <= f.value) return SHAPED_UNDECIDED;
        const char *text = row->fields[f.value];
        int32_t order;
        if (!text || !wordOrder(cmd, text, room, &order)) return SHAPED_UNDECIDED;
        *value = judgeIf(order, cmd->id);
        return SHAPED_BRANCH;
    }
    if (cmd->need >= room) return SHAPED_UNDECIDED;
    int64_t v[2];
    for (int i = 0; i < 2; ++i) {
        const CmdOperand &o = cmd->operand[i];
        if (o.level < 0) {
            v[i] = o.value;
        } else {
            if (o.level > ip->bodyDepth) return SHAPED_UNDECIDED;
            v[i] = ip->bodyLevels[o.level].index;
        }
    }
    return calcWholeValue(v[0], v[1], cmd->id, value) ? SHAPED_WHOLE : SHAPED_UNDECIDED;
}

/* The branch of one text an if's result selects, which needs no body level
 * of its own: nothing in it can read one. Null where the branch must run
 * as a body, or the body's depth limit would report. */
static inline const ArgElem *branchText(const Cmd *cmd, const ZQ_Interpreter *ip, int32_t result) {
    const ArgElem *e = cmd->branch[result ? 0 : 1];
    if (!e || ip->bodyDepth > MAX_CMD_DEPTH - 2) return nullptr;
    return e;
}

/* An if or a calc of two quick operands (one text or one numbered variable
 * each). */
enum QuickOutcome { QUICK_UNDECIDED, QUICK_IF, QUICK_CALC };
/* QUICK_IF: the if's result in *result. QUICK_CALC: the calc's text in out
 * (CALC_RESULT_SIZE bytes), its length in *result, -1 for none (a warning
 * is logged as the general path logs it). */
QuickOutcome decideQuick(const Cmd *cmd, int32_t *result, char *out);

ZQ_END_DECLS

#endif
