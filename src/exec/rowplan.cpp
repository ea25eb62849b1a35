// SPDX-License-Identifier: MIT
// Laying out the row plans of exec/rowplan.h. Built only where the page
// goes through the output buffer.
#include "exec/rowplan.h"

// Room for a text read and written in whole blocks of sixteen, one at least.
static inline size_t paddedLength(size_t length) { return (length | 15) + 1; }

// What a step does behind its text; slots grows to the fields it reads.
static uint32_t stepKind(const ArgElem *e, int32_t depth, uint32_t *slots) {
    if (e->kind == ELEM_NUMVAR) {
        if (e->level != depth || e->field < 1) return STEP_NONE;
        if (static_cast<uint32_t>(e->field) > *slots) *slots = static_cast<uint32_t>(e->field);
        return STEP_FIELD;
    }
    const Cmd *c = e->kind == ELEM_CMD ? static_cast<const Cmd *>(e->value) : nullptr;
    // A quick if or calc reads texts of other levels: no plan.
    if (!c || !c->shape || c->shape == SHAPE_QUICK) return STEP_NONE;
    if (c->shape == SHAPE_WORD && c->operand[1].level == depth && c->branch[0] && c->branch[1]) {
        uint32_t need = static_cast<uint32_t>(c->operand[1].value) + 1;
        if (need > *slots) *slots = need;
        return STEP_WORD;
    }
    // The row number: the index of its own level plus a literal.
    if (c->shape == SHAPE_WHOLE && c->id == CommandId::CALCPLUS && c->operand[0].level == depth &&
        c->operand[1].level < 0)
        return STEP_COUNT;
    return STEP_CMD;
}

// The last cursor with room for a text's padded copy, as a number so that
// it can be compared also for a text no buffer has room for (0). The cursor
// is in the running record's buffer, which stays where it is while the
// plan lives: a plan is its command's, and a command lives within one run.
static inline uintptr_t roomLimit(size_t length) {
    size_t padded = paddedLength(length);
    if (padded > ZQ_OUTPUT_BUFFER) return 0;
    return reinterpret_cast<uintptr_t>(zqOutBuf + ZQ_OUTPUT_BUFFER - padded);
}

// Copies a text padded into *text (null while counting); returns where the
// copy starts and adds the room it takes to *textBytes.
static const char *padText(const char *value, uint32_t length, char **text, size_t *textBytes) {
    char *at = *text;
    if (at) {
        if (length) memcpy(at, value, length);
        *text = at + paddedLength(length);
    }
    *textBytes += paddedLength(length);
    return at;
}

// The steps of a body at depth: counted with their text bytes, or laid out
// into steps and text when they are given. Zero for a body that has none.
static uint32_t layOut(ArgElem *e, int32_t depth, PlanStep *step, char *text, size_t *textBytes,
                       uint32_t *slots) {
    uint32_t count = 0;
    PlanStep none;
    const Cmd *lastWord = nullptr;
    while (e) {
        PlanStep *s = step ? step + count : &none;
        *s = PlanStep{};
        ++count;
        const char *value = "";
        if (e->kind == ELEM_TEXT) {
            s->length = e->length;
            value = static_cast<const char *>(e->value);
            e = e->next;
        }
        s->text = padText(value, s->length, &text, textBytes);
        s->limit = roomLimit(s->length);
        // Only the last step has no element behind its text.
        s->elem = e;
        if (!e) break;
        s->kind = stepKind(e, depth, slots);
        if (s->kind == STEP_NONE) return 0;
        if (s->kind == STEP_FIELD) s->slot = static_cast<uint32_t>(e->field - 1);
        if (e->kind == ELEM_CMD) s->cmd = static_cast<const Cmd *>(e->value);
        if (s->kind == STEP_COUNT) s->slot = static_cast<uint32_t>(s->cmd->operand[1].value);
        if (s->kind == STEP_WORD) {
            const Cmd *c = s->cmd;
            s->slot = lastWord && lastWord->operand[1].value == c->operand[1].value && lastWord->need == c->need &&
                      memcmp(lastWord->word, c->word, c->need) == 0;
            lastWord = c;
        }
        for (int b = 0; s->kind == STEP_WORD && b < 2; ++b) {
            const ArgElem *branch = s->cmd->branch[b];
            s->branchLength[b] = branch->length;
            s->branchLimit[b] = roomLimit(branch->length);
            s->branch[b] = padText(static_cast<const char *>(branch->value), branch->length, &text, textBytes);
        }
        e = e->next;
    }
    return count;
}

// Lays out a body's plan and gives it to the command; null for a body that
// has none, or without memory.
static RowPlan *makePlan(Cmd *cmd, Arg *body, int32_t depth) {
    size_t textBytes = 0;
    uint32_t slots = 0;
    uint32_t count = layOut(body->elems, depth, nullptr, nullptr, &textBytes, &slots);
    if (count == 0) return nullptr;
    RowPlan *plan = static_cast<RowPlan *>(zqCalloc(1, sizeof(RowPlan) + count * sizeof(PlanStep) + textBytes));
    if (!plan) return nullptr;
    PlanStep *steps = reinterpret_cast<PlanStep *>(plan + 1);
    textBytes = 0;
    plan->count = layOut(body->elems, depth, steps, reinterpret_cast<char *>(steps + count), &textBytes,
                         &plan->slots);
    plan->level = depth;
    plan->elems = body->elems;
    cmd->plan = plan;
    return plan;
}

RowPlan *planFor(Cmd *cmd, Arg *body, int32_t depth, int32_t complete) {
    ZQ_ALLOC_SCOPE("planFor");
    RowPlan *plan = static_cast<RowPlan *>(cmd->plan);
    if (!plan) plan = makePlan(cmd, body, depth);
    if (!plan || plan->level != depth || static_cast<uint32_t>(complete) < plan->slots) return nullptr;
    return plan;
}
