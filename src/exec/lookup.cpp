// SPDX-License-Identifier: MIT
// The values of variables and numbered variables.
#include <stdio.h>
#include <string.h>

#include "exec/lookup.h"
#include "exec/buffer.h"
#include "exec/output.h"
#include "vars/vars.h"

// Indexed by body level, so level 3 gives "31". If MAX_CMD_DEPTH grows past these ten entries, the
// added ones are null until filled in.
const char *const numvarDefaults[MAX_CMD_DEPTH] = {"01", "11", "21", "31", "41", "51", "61", "71", "81", "91"};

static int32_t putoutValue(const char *value, uint32_t flags, int32_t direct) {
    return outputValue(value, flags, direct);
}

// A request variable hides one of the same name in varTree. Returns -1 when neither has the name,
// but under skipOutput a direct call returns 0 without looking, so a missing name goes unnoticed
// there.
int32_t lookupVar(const char *name, uint32_t flags, int32_t direct) {
    if (direct && inpr->skipOutput) return 0;
    const char *value = findLocalVar(inpr->requestVars, name);
    if (!value) value = findVar(inpr->varTree, name);
    if (!value) return -1;
    return putoutValue(value, flags, direct);
}

// The key already names the entry: the index, or "[-" / "[+" for the lowest
// or highest one.
int32_t lookupArray(const char *key, uint32_t flags, int32_t direct) {
    return lookupVar(key, flags, direct);
}

extern "C" int vexlo_lineno;

// The messages of a numbered variable that names nothing, off the common path.
__attribute__((noinline, cold)) static int32_t invalidNumvar(const char *fieldChar, int32_t withLine) {
    if (!fieldChar)
        zqLog(MSG_NUMVAR_NO_NAME, zqCurrentFileName(), vexlo_lineno);
    else if (withLine)
        zqLog(MSG_NUMVAR_NO_LEVEL, zqCurrentFileName(), vexlo_lineno, fieldChar);
    else
        zqLog(MSG_NUMVAR_NO_FIELD, zqCurrentFileName(), fieldChar);
    // Handed on by lookupNumvar as its own result, so logging and failing stay one step.
    return -1;
}

// Takes no escape flags, since digits and a minus sign need no escaping.
__attribute__((noinline)) static int32_t putoutIndex(int32_t index, int32_t direct) {
    return putoutNumber(index, direct);
}

int32_t lookupNumvarSlow(const ArgElem *e, uint32_t flags, int32_t direct) {
    const ZQ_Interpreter *ip = inpr;
    int32_t level = e->level;
    // Names that name nothing now take the way that reports them.
    if (level < 0 || level > ip->bodyDepth) return lookupNumvar(static_cast<const char *>(e->value), flags, direct);
    if (direct && ip->skipOutput) return 0;
    const BodyLevel &lv = ip->bodyLevels[level];
    int32_t field = e->field;
    // Must come before the row is used: the index needs no row, and field 0 would read fields[-1]
    // below. Fields count from one, so field 1 is fields[0].
    if (field == 0) return putoutIndex(lv.index, direct);
    const QueryRow *row = lv.row;
    // No row, too few fields or a null field: the lookup is repeated by name, because lookupNumvar
    // does the logging.
    if (!row || row->fieldCount < field || !row->fields[field - 1])
        return lookupNumvar(static_cast<const char *>(e->value), flags, direct);
    return putoutValue(row->fields[field - 1], flags, direct);
}

int32_t lookupNumvar(const char *name, uint32_t flags, int32_t direct) {
    // Precedes the skipOutput test, so an empty name is reported even while output is skipped; the
    // other errors are not when direct is set.
    if (!name || !name[0]) return invalidNumvar(nullptr, 1);
    const ZQ_Interpreter *ip = inpr;
    if (direct && ip->skipOutput) return 0;
    int32_t level, field;
    const char *fieldChar = splitNumvar(name, &level, &field);
    // Both ends are checked before level indexes bodyLevels. A null fieldChar turns the report
    // into the one for a missing name.
    if (level < 0 || field < 0 || level > ip->bodyDepth || level >= MAX_CMD_DEPTH || field > 35)
        return invalidNumvar(fieldChar, 1);
    const BodyLevel &lv = ip->bodyLevels[level];
    if (field == 0) return putoutIndex(lv.index, direct);
    const QueryRow *row = lv.row;
    if (!row || row->fieldCount < field || !row->fields[field - 1]) return invalidNumvar(fieldChar, 0);
    return putoutValue(row->fields[field - 1], flags, direct);
}
