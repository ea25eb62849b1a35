/* Executor, argument expansion, output and the command actions. */
#ifndef ZQ_EXEC_H
#define ZQ_EXEC_H

#include "base/interp.h"
#include "tree/cmdtree.h"

#define ARG_BUFFER_STEP 1024
#define ARG_BUFFER_GROW_LIMIT 65536 /* no step is taken above this capacity */
#define ARG_MAXLEN 66559
#define SuspendedCode (-9)

ZQ_BEGIN_DECLS

/* --- executor --- */
int32_t executeCmd(Cmd *cmd, int32_t direct);

/* Runs the command that waits for the file just left, if one does. */
void zqResumeWaiting(void);

/* --- suspension and replay --- */
/* The include command: 0, or -2 / SuspendedCode as executeCmd. */
int32_t zqIncludeFile(Cmd *cmd, const char *path, int32_t direct);
/* Called with each top-level command's result. */
void zqTopLevelDone(Cmd *cmd, int32_t result);
/* The slot of the command waiting for the file just left, output silenced
 * for its replay; -1 when none waits. */
int32_t zqBeginReplay(void);
/* Releases a replayed command unless it was suspended again. */
void zqEndReplay(int32_t slot, Cmd *cmd, int32_t result);
/* Releases the commands of suspensions left by a parse that ended early. */
void zqReleaseSuspensions(void);

/* --- expansion and output --- */
int32_t expandArg(Arg *arg, uint32_t flags, int32_t direct);
int32_t pushStr(ArgBuffer *buffer, const char *text);
/* Appends len bytes (no NUL inside) like pushStr; -1 when they do not fit. */
int32_t pushBytes(ArgBuffer *buffer, const char *data, size_t len);
int32_t putoutNumber(int32_t value, int32_t direct);
/* Writes value in decimal ("%lld") and a NUL into out (21 bytes or more);
 * returns the length. */
size_t formatInt64(char *out, int64_t value);
/* Writes (direct, unless skipOutput is set) or appends a piece of text.
 * Inline: every piece of a page and of an argument passes here; only an
 * append that needs a larger buffer goes through pushBytes. */
static inline void putoutBytes(const char *data, size_t len, int32_t direct) {
    if (direct) {
        if (!inpr->skipOutput && len > 0) zqWriteOut(data, len);
        return;
    }
    ArgBuffer *b = &inpr->argBuffer;
    if (data && len < static_cast<size_t>(b->capacity - b->length)) {
        memcpy(b->text + b->length, data, len);
        b->length += static_cast<int32_t>(len);
        b->text[b->length] = '\0';
    } else {
        pushBytes(b, data, len);
    }
}
int32_t lookupVar(const char *name, uint32_t flags, int32_t direct);
int32_t lookupArray(const char *key, int32_t mode, uint32_t flags, int32_t direct);
int32_t lookupNumvar(const char *name, uint32_t flags, int32_t direct);
extern const char *const numvarDefaults[MAX_CMD_DEPTH];

/* --- conditionals, loops, arithmetic --- */
int32_t doIf(const char *left, const char *right, uint32_t id);
int32_t doRepeat(const char *lower, const char *upper, int32_t *from, int32_t *to);
/* Consumes arg; returns a heap int32_t flag block, or null. */
int32_t *getRepeatUpBound(Arg *arg);
#define CALC_RESULT_SIZE 17 /* 16 characters and the NUL */
/* Writes the result into out (CALC_RESULT_SIZE bytes) and returns its
 * length; -1 and a warning when an operand is no number. */
int32_t calcInto(const char *left, const char *right, uint32_t id, char *out);
/* The same as a heap text the caller frees, or null. */
char *doCalc(const char *left, const char *right, uint32_t id);

/* --- queries --- */
int32_t doQuery(const char *name, uint32_t id, QueryRow **list);
QueryRow *createQueryRow(const char *text);
QueryRow *copyQueryRows(QueryRow *first);
void freeQueryRows(QueryRow **list);

/* --- escaping, base64, errors --- */
int32_t escapeByTable(const char *text, int32_t direct, const char *const *table);
int32_t escapeToHtml(const char *text, int32_t direct);
int32_t escapeToJs(const char *text, int32_t direct);
void doBase64(const char *path);
int32_t doError(uint32_t id, QueryRow **list);

ZQ_END_DECLS

#endif
