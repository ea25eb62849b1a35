// SPDX-License-Identifier: MIT
// Shapes of commands and the decisions of quick operands, under the
// contract in exec/shaped.h.
#include "exec/shaped.h"
#include "exec/buffer.h"
#include "exec/lookup.h"

// The element of an argument of one element; null otherwise.
static const ArgElem *soleElem(const Arg *arg) { return arg && !arg->elems->next ? arg->elems : nullptr; }

static const ArgElem *soleText(const Arg *arg) {
    const ArgElem *e = soleElem(arg);
    return e && e->kind == ELEM_TEXT ? e : nullptr;
}

// Room a copy of a calc operand takes in the argument buffer; 0 for one
// that is neither a literal whole number nor a loop index.
static uint32_t wholeRoom(const ArgElem *e) {
    if (e->kind == ELEM_TEXT && e->whole >= 0) return e->length + 1;
    if (e->kind == ELEM_NUMVAR && e->level >= 0 && e->field == 0) return ARG_ROOM_INDEX;
    return 0;
}

static bool isField(const ArgElem *e) { return e->kind == ELEM_NUMVAR && e->level >= 0 && e->field > 0; }

static bool isWord(const ArgElem *e) { return e->kind == ELEM_TEXT && e->whole == ELEM_WORD && e->value; }

void shapeCmd(Cmd *cmd) {
    const Arg *first = cmd->firstArg;
    const Arg *second = first ? first->next : nullptr;
    if ((cmd->id & CMDF_IF) && second && second->next) {
        cmd->branch[0] = soleText(second->next);
        cmd->branch[1] = soleText(second->next->next);
    }
    const ArgElem *l = soleElem(first), *r = soleElem(second);
    if (!l || !r) return;
    if (cmd->id == CommandId::IFEQ || cmd->id == CommandId::IFNEQ) {
        // Equality is symmetric: the word goes first.
        if (isWord(r) && isField(l)) {
            const ArgElem *t = l;
            l = r;
            r = t;
        }
        if (!isWord(l) || !isField(r)) return;
        cmd->shape = SHAPE_WORD;
        cmd->need = l->length + 1;
        cmd->word = static_cast<const char *>(l->value);
        cmd->operand[0] = {-1, 0};
        cmd->operand[1] = {r->level, r->field - 1};
    } else if (cmd->id & CMDF_CALC) {
        uint32_t lr = wholeRoom(l), rr = wholeRoom(r);
        if (!lr || !rr) return;
        cmd->shape = SHAPE_WHOLE;
        cmd->need = lr + rr;
        const ArgElem *operands[2] = {l, r};
        for (int i = 0; i < 2; ++i) {
            const ArgElem *e = operands[i];
            cmd->operand[i] = e->kind == ELEM_TEXT ? CmdOperand{-1, e->whole} : CmdOperand{e->level, 0};
        }
    }
}

// An operand of one text or one numbered variable, read where it is as
// long as its copy fits in the room the operands before it left (*room);
// the loop index is taken as a number. False where the expansion must run.
static bool quickOperand(const Arg *arg, CompareValue *v, size_t *room) {
    const ArgElem *e = arg ? arg->elems : nullptr;
    if (!e || e->next) return false;
    if (e->kind == ELEM_TEXT) {
        if (!e->value || e->length + 1 >= *room) return false;
        *room -= e->length + 1;
        v->text = static_cast<const char *>(e->value);
        v->known = e->whole >= 0;
        v->word = e->whole == ELEM_WORD;
        v->number = e->whole;
        return true;
    }
    if (e->kind != ELEM_NUMVAR || e->level < 0 || e->level > inpr->bodyDepth) return false;
    if (e->field == 0) {
        if (*room <= ARG_ROOM_INDEX) return false;
        *room -= ARG_ROOM_INDEX;
        v->text = nullptr;
        v->known = 1;
        v->word = 0;
        v->number = inpr->bodyLevels[e->level].index;
        return true;
    }
    const char *text = numvarText(e);
    if (!text) return false;
    // The copy needs the text and its NUL within the room.
    size_t n = 0;
    while (n + 1 < *room && text[n]) ++n;
    if (n + 1 >= *room) return false;
    *room -= n + 1;
    v->text = text;
    v->known = 0;
    v->word = 0;
    return true;
}

// The text of a quick operand; an index is formatted into space.
static const char *operandText(const CompareValue *v, char *space) {
    if (v->text) return v->text;
    formatInt64(space, static_cast<int64_t>(v->number));
    return space;
}

QuickOutcome decideQuick(const Cmd *cmd, int32_t *result, char *out) {
    uint32_t id = cmd->id;
    const Arg *firstArg = cmd->firstArg;
    if (!firstArg || !firstArg->next) return QUICK_UNDECIDED;
    CompareValue l, r;
    size_t room = inpr->argBuffer.text ? argRoom(inpr) : 0;
    if (!quickOperand(firstArg, &l, &room) || !quickOperand(firstArg->next, &r, &room)) return QUICK_UNDECIDED;
    char ls[24], rs[24];
    if (id & CMDF_CALC) {
        int32_t n = -1;
        if (l.known && r.known)
            n = calcWhole(static_cast<int64_t>(l.number), static_cast<int64_t>(r.number), id, out);
        if (n < 0) n = calcInto(operandText(&l, ls), operandText(&r, rs), id, out);
        *result = n;
        return QUICK_CALC;
    }
    int32_t decided = doIfValues(&l, &r, id);
    if (decided == -2) decided = doIf(operandText(&l, ls), operandText(&r, rs), id);
    *result = decided;
    return QUICK_IF;
}
