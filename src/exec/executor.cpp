// Running command trees: argument expansion, actions and bodies, and the
// replay of a suspended command.
#include <string.h>

#include "exec/exec.h"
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

enum ShapedOutcome { SHAPED_NOT, SHAPED_BRANCH, SHAPED_WHOLE };
static inline ShapedOutcome decideShaped(const Cmd *cmd, const ZQ_Interpreter *ip, int64_t *value);
static inline const ArgElem *branchText(const Cmd *cmd, int32_t result);

// A branch of one text at the cursor, counted as the body it stands for.
static inline char *putBranch(char *at, const ArgElem *text) {
    if (zqIterationAllowed() && text->length > 0)
        at = writePiece(at, static_cast<const char *>(text->value), text->length);
    return at;
}

// The argument buffer's room; a buffer without text has no capacity.
static inline size_t argRoom(const ZQ_Interpreter *ip) {
    return static_cast<size_t>(ip->argBuffer.capacity - ip->argBuffer.length);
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
    if (direct || zqArgCollecting) return expandOneArg(arg, flags, direct);
    zqArgCollecting = 1;
    int32_t r = expandOneArg(arg, flags, direct);
    zqArgCollecting = 0;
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
                const ArgElem *text = outcome == SHAPED_BRANCH ? branchText(cmd, value != 0) : nullptr;
                if (text) {
                    at = putBranch(at, text);
                    continue;
                }
            }
            leavePageCursor(at);
            if (executeCmd(cmd, 1) == SuspendedCode) {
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

// The elements from e on, each as it comes; 0 or SuspendedCode.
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
            if (r == SuspendedCode) return SuspendedCode;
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
        if (suspended) return SuspendedCode;
        leavePageCursor(w.at);
        if (!e) return 0;
    }
    if (expandFrom(e, flags, direct) == SuspendedCode) return SuspendedCode;
    if (direct) return 0;
    terminateText(b);
    return start;
}

// The elements of a row for the page from e on, the general way, with the
// cursor in w kept. 0 or SuspendedCode.
static int32_t walkRest(ArgElem *e, uint32_t flags, PageWalk *w) {
    const ZQ_Interpreter *ip = inpr;
    if (!ip->skipOutput) {
        bool suspended = false;
        e = walkToPage(e, flags, w, &suspended);
        if (suspended) return SuspendedCode;
    }
    if (e) {
        leavePageCursor(w->at);
        if (expandFrom(e, flags, 1) == SuspendedCode) return SuspendedCode;
        w->at = pageCursor();
        w->nested = nestedDepth(ip);
    }
    return 0;
}

// Where the page goes through the buffer, rows walk a plan of their body.
#define ROW_PLANS (ZQ_OUTPUT_BUFFER > 0)
#if ROW_PLANS
struct RowPlan;
static RowPlan *planFor(Cmd *cmd, Arg *body, int32_t depth, int32_t complete);
static int32_t walkPlan(const RowPlan *plan, uint32_t flags, BodyLevel *level, int32_t from, int32_t to,
                        QueryRow *row);
#endif

// runBody's iterations for a body of several elements for the page: the
// walk keeps its cursor from one to the next.
static int32_t walkRows(Cmd *cmd, Arg *body, uint32_t flags, BodyLevel *level, int32_t from, int32_t to,
                        QueryRow *row) {
#if ROW_PLANS
    const ZQ_Interpreter *ip = inpr;
    // The plan's word steps put their branches as branchText would.
    if (row && row->next && from < to && !ip->skipOutput && nestedDepth(ip) &&
        ip->bodyDepth <= MAX_CMD_DEPTH - 2 && zqFast(FAST_ROW_PLANS)) {
        RowPlan *plan = planFor(cmd, body, ip->bodyDepth, level->complete);
        if (plan) return walkPlan(plan, flags, level, from, to, row);
    }
#else
    (void)cmd;
#endif
    PageWalk w = startWalk(flags);
    // A 64-bit counter, so a loop up to the 32-bit limit ends.
    for (int64_t i = from; i <= to && zqIterationAllowed(); ++i) {
        level->row = row;
        level->index = static_cast<int32_t>(i);
        if (walkRest(body->elems, flags, &w) == SuspendedCode) return SuspendedCode;
        if (row && row->next) row = row->next;
    }
    leavePageCursor(w.at);
    return 0;
}

// Expands the body once per index and row; complete as doQuery gives it for
// the rows. Returns 0, -2 or -9.
static int32_t runBody(Cmd *cmd, Arg *body, int32_t from, int32_t to, QueryRow *rows, int32_t complete,
                       int32_t direct) {
    ZQ_Interpreter *ip = inpr;
    if (ip->bodyDepth > MAX_CMD_DEPTH - 2) {
        zqLog(MSG_MAX_CMD_DEPTH, zqCurrentFileName());
        return -2;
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
        if (r == SuspendedCode) {
            --ip->bodyDepth;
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

// An operand of an if or a calc that is one text or one numbered variable
// is read where it is, without copying it into the argument buffer, as long
// as the copy would have succeeded there without the buffer growing (it
// fits in the room the operands before it left, *room); the loop index is
// taken as a number. False where the expansion must run: it reports what is
// missing, or the copy grows the buffer, which may fail.
static inline bool quickOperand(const Arg *arg, CompareValue *v, size_t *room) {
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
        // Its text takes at most 12 bytes with the NUL.
        if (*room <= 24) return false;
        *room -= 24;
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

// The body an if's result selects, run as a body of one iteration. Returns
// 0, -2 or -9.
static int32_t runBranch(Cmd *cmd, int32_t result, int32_t direct) {
    Arg *body = cmd->firstArg->next->next;
    if (!body) {
        putoutBytes(result ? "1" : "0", 1, direct);
    } else if (result == 0) {
        body = body->next;
    }
    return runBody(cmd, body, 0, 0, nullptr, 0, direct);
}

// A branch of one text for the page needs no body level: nothing in it can
// read one. runBody's depth limit and iteration count still apply. Null
// where the branch must run as a body.
static inline const ArgElem *branchText(const Cmd *cmd, int32_t result) {
    const ArgElem *e = cmd->branch[result ? 0 : 1];
    if (!e || inpr->bodyDepth > MAX_CMD_DEPTH - 2) return nullptr;
    return e;
}
// Puts such a branch for the page; false where the branch must run as a body.
static inline bool putBranchText(const Cmd *cmd, int32_t result, int32_t direct) {
    const ArgElem *e = direct ? branchText(cmd, result) : nullptr;
    if (!e) return false;
    if (zqIterationAllowed()) putoutBytes(static_cast<const char *>(e->value), e->length, 1);
    return true;
}

// An if or a calc of two quick operands: true when done, with the command's
// result; false when the operands must be expanded.
static bool performQuick(Cmd *cmd, int32_t direct, int32_t *done) {
    uint32_t id = cmd->id;
    Arg *firstArg = cmd->firstArg;
    if (!firstArg || !firstArg->next) return false;
    CompareValue l, r;
    const ArgBuffer &b = inpr->argBuffer;
    size_t room = b.text ? static_cast<size_t>(b.capacity - b.length) : 0;
    if (!quickOperand(firstArg, &l, &room) || !quickOperand(firstArg->next, &r, &room)) return false;
    *done = 0;
    char ls[24], rs[24];
    if (id & CMDF_CALC) {
        char s[CALC_RESULT_SIZE];
        int32_t n = -1;
        bool whole = l.known && r.known && l.number >= 0 && r.number >= 0 && l.number <= 9999999 &&
                     r.number <= 9999999;
        if (whole) n = calcWhole(static_cast<int64_t>(l.number), static_cast<int64_t>(r.number), id, s);
        if (n < 0) n = calcInto(operandText(&l, ls), operandText(&r, rs), id, s);
        if (n >= 0) putoutBytes(s, static_cast<size_t>(n), direct);
        return true;
    }
    int32_t result;
    if ((id == CommandId::IFEQ || id == CommandId::IFNEQ) && (l.word || r.word) && l.text && r.text) {
        // A word against anything: equal texts or not (the state of a row
        // against "up").
        const char *a = l.text, *b = r.text;
        while (*a && *a == *b) ++a, ++b;
        result = (*a == *b) == (id == CommandId::IFEQ);
    } else {
        result = doIfValues(&l, &r, id);
        if (result == -2) result = doIf(operandText(&l, ls), operandText(&r, rs), id);
    }
    if (!putBranchText(cmd, result, direct)) *done = runBranch(cmd, result, direct);
    return true;
}

#define NOT_SHAPED INT32_MIN

// runBranch for a command that has not counted itself in execDepth.
__attribute__((noinline)) static int32_t runBranchNested(Cmd *cmd, int32_t result, int32_t direct) {
    ++inpr->execDepth;
    int32_t done = runBranch(cmd, result, direct);
    --inpr->execDepth;
    return done;
}

// A SHAPE_WORD command's result for the field's text, where both operands
// would have fitted in room.
static inline bool wordEqual(const Cmd *cmd, const char *text, size_t room, bool *equal) {
    // The comparison gives the field's length up to where it stops; the
    // rest of a field that differs is measured for the room it takes.
    const char *word = cmd->word;
    size_t length = cmd->need - 1, n = 0;
    while (n < length && text[n] == word[n]) ++n;
    *equal = n == length && text[n] == '\0';
    if (!*equal)
        while (text[n]) ++n;
    return cmd->need + n + 1 < room;
}
static inline ShapedOutcome wordOutcome(const Cmd *cmd, const char *text, size_t room, int64_t *value) {
    bool equal;
    if (!wordEqual(cmd, text, room, &equal)) return SHAPED_NOT;
    *value = equal == (cmd->id == CommandId::IFEQ);
    return SHAPED_BRANCH;
}

// Decides a shaped command where its operands are at hand and would have
// fitted in the argument buffer: the if's result or the calc's value in
// *value. SHAPED_NOT where performQuick decides. Reads only, so a caller may
// decide again on the general way.
static inline ShapedOutcome decideShaped(const Cmd *cmd, const ZQ_Interpreter *ip, int64_t *value) {
    size_t room = argRoom(ip);
    if (cmd->shape == SHAPE_WORD) {
        const CmdOperand &f = cmd->operand[1];
        if (f.level > ip->bodyDepth) return SHAPED_NOT;
        const QueryRow *row = ip->bodyLevels[f.level].row;
        if (!row || row->fieldCount <= f.value) return SHAPED_NOT;
        const char *text = row->fields[f.value];
        if (!text) return SHAPED_NOT;
        return wordOutcome(cmd, text, room, value);
    }
    if (cmd->need >= room) return SHAPED_NOT;
    int64_t v[2];
    for (int i = 0; i < 2; ++i) {
        const CmdOperand &o = cmd->operand[i];
        if (o.level < 0) {
            v[i] = o.value;
        } else {
            if (o.level > ip->bodyDepth) return SHAPED_NOT;
            v[i] = ip->bodyLevels[o.level].index;
        }
    }
    return calcWholeValue(v[0], v[1], cmd->id, value) ? SHAPED_WHOLE : SHAPED_NOT;
}

#if ROW_PLANS
// A body the rows of a query walk, as steps of a text and what follows it:
// a field of its own rows by slot, or a shaped command. The texts are
// copied so that whole sixteen-byte blocks can be read. Only for rows that
// hold every field the body reads, so a field needs no checks. A step that
// meets what the general way would handle otherwise hands the rest of its
// row to it.
enum StepKind : uint32_t { STEP_NONE, STEP_FIELD, STEP_WORD, STEP_COUNT, STEP_CMD };

struct PlanStep {
    const char *text;    // the padded copy, paddedLength bytes
    uint32_t length;     // of the text
    uintptr_t limit;     // roomLimit of the text
    uint32_t kind;       // StepKind
    uint32_t slot;       // STEP_FIELD: the field's slot; STEP_WORD: 1 where the word step before it
                         // compares the same field with the same word; STEP_COUNT: the number added
    const Cmd *cmd;      // the command of a STEP_WORD, STEP_COUNT or STEP_CMD
    const char *branch[2];     // STEP_WORD: padded copies of the branches
    uint32_t branchLength[2];
    uintptr_t branchLimit[2];
    ArgElem *elem;       // where the general way takes over: the element behind the text
};

struct RowPlan {
    uint32_t count;
    uint32_t slots;  // fields the rows must hold
    int32_t level;   // the body level it reads
    ArgElem *elems;  // the body's, for a row that goes the general way
};

static inline PlanStep *planSteps(const RowPlan *plan) {
    return reinterpret_cast<PlanStep *>(const_cast<RowPlan *>(plan) + 1);
}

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
    if (!c || !c->shape) return STEP_NONE;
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
// it can be compared also for a text no buffer has room for (0).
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
    PlanStep *steps = planSteps(plan);
    textBytes = 0;
    plan->count = layOut(body->elems, depth, steps, reinterpret_cast<char *>(steps + count), &textBytes,
                         &plan->slots);
    plan->level = depth;
    plan->elems = body->elems;
    cmd->plan = plan;
    return plan;
}

// The plan of a body of texts, fields of its own level and shaped commands,
// made at its first walk, for rows whose first complete fields all hold a
// text; null for any other body or rows, or without memory.
__attribute__((noinline)) static RowPlan *planFor(Cmd *cmd, Arg *body, int32_t depth, int32_t complete) {
    RowPlan *plan = static_cast<RowPlan *>(cmd->plan);
    if (!plan) plan = makePlan(cmd, body, depth);
    if (!plan || plan->level != depth || static_cast<uint32_t>(complete) < plan->slots) return nullptr;
    return plan;
}

// A padded text at the cursor: whole blocks where the cursor is at most
// limit (roomLimit of the length).
static inline char *putPadded(char *at, const char *text, size_t length, uintptr_t limit) {
    if (reinterpret_cast<uintptr_t>(at) > limit) return writePiece(at, text, length);
    memcpy(at, text, 16);
    for (size_t k = 16; k < length; k += 16) memcpy(at + k, text + k, 16);
    return at + length;
}

// walkRows with a plan whose fields every row holds, while skipOutput is
// clear and nested shaped commands take their own way.
__attribute__((noinline)) static int32_t walkPlan(const RowPlan *plan, uint32_t flags, BodyLevel *level,
                                                  int32_t from, int32_t to, QueryRow *row) {
    const ZQ_Interpreter *ip = inpr;
    PageWalk w = startWalk(flags);
    const PlanStep *const first = planSteps(plan);
    const PlanStep *const last = first + plan->count;
    const EscapeTable *const escapes = w.escapes;
    size_t room = argRoom(ip);
    // As walkRows found them; only a row on the general way changes them.
    bool planned = true;
    // A 64-bit counter, so a loop up to the 32-bit limit ends.
    for (int64_t i = from; i <= to && zqIterationAllowed(); ++i) {
        level->row = row;
        level->index = static_cast<int32_t>(i);
        bool equal = false;
        ArgElem *rest;
        char *at = w.at;
        if (!planned) {
            rest = plan->elems;
            goto general;
        }
        for (const PlanStep *step = first; step < last; ++step) {
            at = putPadded(at, step->text, step->length, step->limit);
            // Fields first: they are most of the steps.
            uint32_t kind = step->kind;
            if (kind == STEP_FIELD) {
                at = writeEscaped(at, row->fields[step->slot], escapes);
                continue;
            }
            if (kind == STEP_NONE) continue;
            const Cmd *cmd = step->cmd;
            if (kind == STEP_WORD) {
                // The same comparison as the step before decides alike: the
                // room it needs has not changed since.
                if (!step->slot && !wordEqual(cmd, row->fields[cmd->operand[1].value], room, &equal)) goto handOn;
                int b = equal == (cmd->id == CommandId::IFEQ) ? 0 : 1;
                if (zqIterationAllowed())
                    at = putPadded(at, step->branch[b], step->branchLength[b], step->branchLimit[b]);
                continue;
            }
            if (kind == STEP_COUNT) {
                // As calcWholeValue takes them; the rows of a query count from 0.
                if (cmd->need >= room || i > 9999999) goto handOn;
                at = putoutWholeAt(at, i + step->slot);
                continue;
            }
            // Other shaped commands: the general walk runs them.
        handOn:
            rest = step->elem;
            goto general;
        }
        w.at = at;
        goto next;
    general:
        w.at = at;
        if (walkRest(rest, flags, &w) == SuspendedCode) return SuspendedCode;
        room = argRoom(ip);
        planned = !ip->skipOutput && w.nested;
    next:
        if (row->next) row = row->next;
    }
    leavePageCursor(w.at);
    return 0;
}
#endif

// A shaped command: what performQuick does for it, without the general
// tests. NOT_SHAPED, having done nothing, where performQuick decides.
static inline int32_t runShaped(Cmd *cmd, int32_t direct) {
    int64_t value;
    ShapedOutcome outcome = decideShaped(cmd, inpr, &value);
    if (outcome == SHAPED_NOT) return NOT_SHAPED;
    if (outcome == SHAPED_WHOLE) {
        putoutWhole(value, direct);
        return 0;
    }
    int32_t result = static_cast<int32_t>(value);
    if (putBranchText(cmd, result, direct)) return 0;
    return runBranchNested(cmd, result, direct);
}

// Out of line, so that the shaped commands' way needs no frame for it.
__attribute__((noinline)) static int32_t perform(Cmd *cmd, int32_t direct) {
    ZQ_Interpreter *ip = inpr;
    uint32_t id = cmd->id;
    int32_t done;
    if ((id & (CMDF_IF | CMDF_CALC)) && zqFast(FAST_PATHS) && performQuick(cmd, direct, &done)) return done;
    int32_t start = ip->argBuffer.length;
    int32_t firstOff = -1, secondOff = -1;
    Arg *rest = cmd->firstArg;

    if (id & CMDF_ARG1) {
        if (!rest) {
            zqLog(MSG_MISSING_FIRST_ARG, id, zqCurrentFileName());
            return -3;
        }
        firstOff = expandArg(rest, 0, 0);
        rest = rest->next;
        if (id & CMDF_ARG2) {
            if (!rest) {
                zqLog(MSG_MISSING_SECOND_ARG, id,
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
            return -3;
        }
        break;
    }

    if (id & CMDF_OUTPUT) result = runBody(cmd, body, from, to, rows, complete, direct);
    freeQueryRows(&rows);
    return result;
}

__attribute__((noinline)) static int32_t executeAny(Cmd *cmd, int32_t direct) {
    if (!cmd) return -1;
    ZQ_Interpreter *ip = inpr;
    int32_t depth = ip->execDepth;
    if (depth >= MAX_EXEC_NESTING) {
        zqLog(MSG_MAX_CMD_DEPTH, zqCurrentFileName());
        return -2;
    }
    // A nested shaped command has tried its own way in executeCmd already.
    int32_t result = NOT_SHAPED;
    if (depth == 0) {
        ip->includeTick = 0;
        if (cmd->shape && zqFast(FAST_PATHS)) result = runShaped(cmd, direct);
    }
    if (result == NOT_SHAPED) {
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
            if (result != NOT_SHAPED) return result;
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
