// SPDX-License-Identifier: MIT
/* The values of variables and numbered variables. */
#ifndef ZQ_EXEC_LOOKUP_H
#define ZQ_EXEC_LOOKUP_H

#include "base/interp.h"
#include "exec/output.h"
#include "tree/cmdtree.h"

ZQ_BEGIN_DECLS

int32_t lookupVar(const char *name, uint32_t flags, int32_t direct);
int32_t lookupArray(const char *key, uint32_t flags, int32_t direct);
int32_t lookupNumvar(const char *name, uint32_t flags, int32_t direct);
/* The same for an ELEM_NUMVAR, from the level and field decoded when it was
 * built. Inline: a field for the page, the common case, is one call. */
int32_t lookupNumvarSlow(const ArgElem *e, uint32_t flags, int32_t direct);
static inline int32_t lookupNumvarElem(const ArgElem *e, uint32_t flags, int32_t direct) {
    const ZQ_Interpreter *ip = inpr;
    int32_t level = e->level;
    int32_t field = e->field;
    if (level < 0 || level > ip->bodyDepth || field == 0 || (direct && ip->skipOutput))
        return lookupNumvarSlow(e, flags, direct);
    const QueryRow *row = ip->bodyLevels[level].row;
    if (!row || row->fieldCount < field || !row->fields[field - 1]) return lookupNumvarSlow(e, flags, direct);
    return outputValue(row->fields[field - 1], flags, direct);
}
/* The field text an ELEM_NUMVAR names in the running bodies of ip; null
 * for the index and wherever lookupNumvarElem would report something. */
static inline const char *numvarTextIn(const ZQ_Interpreter *ip, const ArgElem *e) {
    // A level of -1 (no level) compares above any body depth.
    uint32_t level = static_cast<uint32_t>(static_cast<int32_t>(e->level));
    if (level > static_cast<uint32_t>(ip->bodyDepth)) return nullptr;
    const QueryRow *row = ip->bodyLevels[level].row;
    int32_t field = e->field;
    if (!row || field == 0 || row->fieldCount < field) return nullptr;
    return row->fields[static_cast<size_t>(field) - 1];
}
static inline const char *numvarText(const ArgElem *e) { return numvarTextIn(inpr, e); }
/* The numbered variable a bodyless query or error command writes at each
 * body level. */
extern const char *const numvarDefaults[MAX_CMD_DEPTH];

ZQ_END_DECLS

#endif
