// SPDX-License-Identifier: MIT
// Shapes of commands and the decisions of quick operands, under the
// contract in exec/shaped.h.
#include "exec/shaped.h"
#include "exec/lookup.h"

#ifdef ZQ_TEST_HOOKS
uint32_t zqFastTaken[TAKEN_KINDS];
#endif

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

// An operand decideQuick can read where it is: a text, or a numbered
// variable of a body level.
static bool isQuick(const ArgElem *e) {
    return (e->kind == ELEM_TEXT && e->value) || (e->kind == ELEM_NUMVAR && e->level >= 0);
}

void shapeCmd(Cmd *cmd) {
    const Arg *first = cmd->firstArg;
    const Arg *second = first ? first->next : nullptr;
    if ((cmd->id & CMDF_IF) && second && second->next) {
        cmd->branch[0] = soleText(second->next);
        cmd->branch[1] = soleText(second->next->next);
    }
    const ArgElem *l = soleElem(first), *r = soleElem(second);
    if (!l || !r || !(cmd->id & (CMDF_IF | CMDF_CALC))) return;
    if (cmd->id == CommandId::IFEQ || cmd->id == CommandId::IFNEQ) {
        // Equality is symmetric: the word goes first.
        if (isWord(r) && isField(l)) {
            const ArgElem *t = l;
            l = r;
            r = t;
        }
        if (isWord(l) && isField(r)) {
            cmd->shape = SHAPE_WORD;
            cmd->need = l->length + 1;
            cmd->word = static_cast<const char *>(l->value);
            cmd->operand[0] = {-1, 0};
            cmd->operand[1] = {r->level, r->field - 1};
            return;
        }
    } else if (cmd->id & CMDF_CALC) {
        uint32_t lr = wholeRoom(l), rr = wholeRoom(r);
        if (lr && rr) {
            cmd->shape = SHAPE_WHOLE;
            cmd->need = lr + rr;
            const ArgElem *operands[2] = {l, r};
            for (int i = 0; i < 2; ++i) {
                const ArgElem *e = operands[i];
                cmd->operand[i] = e->kind == ELEM_TEXT ? CmdOperand{-1, e->whole} : CmdOperand{e->level, 0};
            }
            return;
        }
    }
    if (isQuick(l) && isQuick(r)) cmd->shape = SHAPE_QUICK;
}

// An operand of a SHAPE_QUICK command, read where it is as long as its copy
// fits in the room the operands before it left (*room); the loop index is
// taken as a number. False where the expansion must run.
static bool quickOperand(const ArgElem *e, const ZQ_Interpreter *ip, CompareValue *v, size_t *room) {
    if (e->kind == ELEM_TEXT) {
        if (e->length + 1 > *room) return false;
        *room -= e->length + 1;
        v->text = static_cast<const char *>(e->value);
        v->known = e->whole >= 0;
        v->word = e->whole == ELEM_WORD;
        v->number = e->whole;
        return true;
    }
    if (e->level > ip->bodyDepth) return false;
    if (e->field == 0) {
        if (*room < ARG_ROOM_INDEX) return false;
        *room -= ARG_ROOM_INDEX;
        v->text = nullptr;
        v->known = 1;
        v->word = 0;
        v->number = ip->bodyLevels[e->level].index;
        return true;
    }
    const char *text = numvarTextIn(ip, e);
    if (!text) return false;
    // The copy needs the text and its NUL within the room.
    size_t n = 0;
    while (n < *room && text[n]) ++n;
    if (n + 1 > *room) return false;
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

int32_t decideQuick(const Cmd *cmd) {
    const ZQ_Interpreter *ip = inpr;
    uint32_t id = cmd->id;
    CompareValue l, r;
    size_t room = ip->argBuffer.text ? argRoom(ip) : 0;
    if (!quickOperand(cmd->firstArg->elems, ip, &l, &room) ||
        !quickOperand(cmd->firstArg->next->elems, ip, &r, &room))
        return QUICK_UNDECIDED;
    char ls[WHOLE_TEXT_ROOM], rs[WHOLE_TEXT_ROOM];
    if (id & CMDF_CALC) {
        char out[CALC_RESULT_SIZE];
        int32_t n = -1;
        if (l.known && r.known)
            n = calcWhole(static_cast<int64_t>(l.number), static_cast<int64_t>(r.number), id, out);
        // An operand that is no number is the general path's to report.
        if (n < 0) n = calcValue(operandText(&l, ls), operandText(&r, rs), id, out);
        if (n < 0) return QUICK_UNDECIDED;
        ZQ_TAKEN(TAKEN_QUICK_CALC);
        leavePageCursor(writePiece(pageCursor(), out, static_cast<size_t>(n)));
        return QUICK_WRITTEN;
    }
    int32_t decided = doIfValues(&l, &r, id);
    if (decided == -2) decided = doIf(operandText(&l, ls), operandText(&r, rs), id);
    if (decided < 0) return QUICK_UNDECIDED;
    ZQ_TAKEN(TAKEN_QUICK_IF);
    return decided;
}
