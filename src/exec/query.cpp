// SPDX-License-Identifier: MIT
// Queries answered by the host's fQuery callback, and the row lists they
// return.
#include <string.h>

#include "exec/query.h"
#include "tree/cmdtree.h"

#define QUERY_ROW_FIELDS (static_cast<int32_t>(sizeof(QueryRow::fields) / sizeof(char *)))
#define QUERY_SLOW_TICKS 10u

// The field slots of a row that may be read: never more than a row holds,
// never a negative count.
static int32_t usableFields(const QueryRow *row) {
    int32_t n = row->fieldCount;
    if (n < 0) return 0;
    return n > QUERY_ROW_FIELDS ? QUERY_ROW_FIELDS : n;
}

static QueryRow *firstRow(QueryRow *row) {
    while (row->prev) row = row->prev;
    return row;
}

// Rows from the host are input: a field count out of range is clamped (in
// place only for rows the library owns; copies clamp on their own) and null
// field texts stay null, which every reader takes as an absent field. Field
// texts beyond 35 slots cannot be reached safely and are not released.
// Returns the number of rows. With release set the rows are the library's
// and nothing reads them: each is released in the same pass, once checked.
// *complete is the number of leading field slots every row holds a text in.
static int32_t checkHostRows(QueryRow *first, const char *name, int32_t owned, int32_t release,
                             int32_t *complete) {
    int32_t number = 0;
    int32_t fewest = QUERY_ROW_FIELDS;
    QueryRow *next;
    for (QueryRow *row = first; row; row = next, ++number) {
        next = row->next;
        int32_t n = row->fieldCount;
        if (static_cast<uint32_t>(n) > QUERY_ROW_FIELDS) {
            n = usableFields(row);
            zqLog(MSG_QUERY_FIELD_COUNT, number, name,
                  row->fieldCount, zqCurrentFileName());
            if (owned) row->fieldCount = n;
        }
        // Two a step: rows mostly hold a handful of fields.
        char *const *f = row->fields;
        int32_t missing = 0, i = 0;
        for (; i + 2 <= n; i += 2) missing += (f[i] == nullptr) + (f[i + 1] == nullptr);
        if (i < n) missing += f[i] == nullptr;
        int32_t held = n;
        if (missing) {
            zqLog(MSG_QUERY_NULL_FIELDS, number, name, missing,
                  zqCurrentFileName());
            for (held = 0; f[held]; ++held) {}
        }
        if (held < fewest) fewest = held;
        if (release) {
            for (int32_t i = 0; i < n; ++i)
                if (row->fields[i]) zqFree(row->fields[i]);
            zqFree(row);
        }
    }
    *complete = fewest;
    return number;
}

static uint32_t ms(uint32_t ticks) { return ticks * 10u; }

int32_t doQuery(const char *name, uint32_t id, QueryRow **list, int32_t *complete) {
    int32_t full = 0;
    if (!complete) complete = &full;
    *complete = 0;
    int32_t mode = 0;
    if (id == CommandId::MULTIQUERY || id == CommandId::MULTIQUERYTEXT || id == CommandId::MULTIQUERYJS)
        mode = 1;
    else if (id == CommandId::MULTIQUERYCOUNT)
        mode = 2;

    zqFlushOut();
    // The start is sampled only where the log can take the message: a
    // device runs with the log closed.
    uint32_t startTimes[4] = {0, 0, 0, 0};
    uint32_t startClock = 0;
    bool timed = logfileBuf && logfileFd >= 0;
    if (timed) startClock = zqTimes(&startTimes[0], &startTimes[1], &startTimes[2], &startTimes[3]);
    // Preset although the host must set it: a host that forgets is then
    // taken to keep its rows, which costs a copy instead of a double free.
    int32_t handover = 0;
    *list = nullptr;
    int32_t result = inpr->callbacks->fQuery(inpr, mode, name, list, &handover);
    if (result != 0) {
        zqLog(MSG_QUERY_FAILED, zqCurrentFileName());
        // Whatever the callback stored stays the host's, whatever *handover
        // says: only a success hands rows over.
        *list = nullptr;
        return -1;
    }

    uint32_t t[4];
    uint32_t clock = timed ? zqTimes(&t[0], &t[1], &t[2], &t[3]) : startClock;
    if (clock - startClock > QUERY_SLOW_TICKS)
        zqLog(MSG_QUERY_SLOW, zqCurrentFileName(), name,
              static_cast<unsigned long>(ms(clock - startClock)),
              static_cast<unsigned long>(ms(t[0] - startTimes[0])),
              static_cast<unsigned long>(ms(t[1] - startTimes[1])));

    if (!*list) {
        if (mode != 2) zqLog(MSG_QUERY_NO_RESULT, zqCurrentFileName(), name);
        return 0;
    }

    // A count needs the rows no further: handed-over ones go in the pass
    // that checks them.
    QueryRow *first = firstRow(*list);
    int32_t count = checkHostRows(first, name, handover, mode == 2 && handover, complete);
    if (mode == 2) {
        *list = nullptr;
        *complete = 0;
        return count;
    }
    *list = first;
    if (handover) return count;
    *list = copyQueryRows(first);
    if (!*list) {
        zqLog(MSG_QUERY_NO_MEMORY, zqCurrentFileName());
        *complete = 0;
        return -1;
    }
    return count;
}

QueryRow *createQueryRow(const char *text) {
    ZQ_ALLOC_SCOPE("createQueryRow");
    QueryRow *row = static_cast<QueryRow *>(zqCalloc(1, sizeof *row));
    if (!row) return nullptr;
    if (text) {
        row->fields[0] = zqStrdup(text);
        if (row->fields[0]) row->fieldCount = 1;
    }
    return row;
}

QueryRow *copyQueryRows(QueryRow *first) {
    ZQ_ALLOC_SCOPE("copyQueryRows");
    QueryRow *head = nullptr;
    QueryRow *last = nullptr;
    for (QueryRow *src = first; src; src = src->next) {
        QueryRow *row = static_cast<QueryRow *>(zqCalloc(1, sizeof *row));
        if (!row) goto fail;
        row->prev = last;
        if (last)
            last->next = row;
        else
            head = row;
        last = row;
        // fieldCount grows with each copied text, so a failure releases
        // exactly what was copied.
        int32_t n = usableFields(src);
        for (int32_t i = 0; i < n; ++i) {
            if (src->fields[i]) {
                row->fields[i] = zqStrdup(src->fields[i]);
                if (!row->fields[i]) goto fail;
            }
            row->fieldCount = i + 1;
        }
    }
    return head;

fail:
    freeQueryRows(&head);
    return nullptr;
}

void freeQueryRows(QueryRow **list) {
    if (!list || !*list) return;
    QueryRow *row = firstRow(*list);
    while (row) {
        QueryRow *next = row->next;
        // An absent field is null, which zqFree takes as free does.
        int32_t n = usableFields(row);
        for (int32_t i = 0; i < n; ++i) zqFree(row->fields[i]);
        zqFree(row);
        row = next;
    }
    *list = nullptr;
}
