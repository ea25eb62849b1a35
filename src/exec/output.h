/* Escaping of inserted values, base64 and the error commands. */
#ifndef ZQ_EXEC_OUTPUT_H
#define ZQ_EXEC_OUTPUT_H

#include "base/interp.h"

ZQ_BEGIN_DECLS

/* A walk of pieces for the page keeps where the output buffer's content
 * ends in a local, the page cursor: zqOutLength is set from it before
 * anything else writes or reads the buffer. Without the buffer the cursor
 * is unused and every piece is a write of its own. */
#if ZQ_OUTPUT_BUFFER > 0
static inline char *pageCursor(void) { return zqOutBuf + zqOutLength; }
static inline void leavePageCursor(char *at) { zqOutLength = static_cast<size_t>(at - zqOutBuf); }
static inline char *writePiece(char *at, const char *data, size_t len) {
    if (len <= static_cast<size_t>(zqOutBuf + ZQ_OUTPUT_BUFFER - at)) {
        zqCopyBytes(at, data, len);
        return at + len;
    }
    leavePageCursor(at);
    zqWriteOutFull(data, len);
    return pageCursor();
}
#else
static inline char *pageCursor(void) { return nullptr; }
static inline void leavePageCursor(char *) {}
static inline char *writePiece(char *at, const char *data, size_t len) {
    zqWriteOut(data, len);
    return at;
}
#endif

/* Writes a value for the page at the cursor, with the escaping of a
 * command's flags (fieldWriter), while skipOutput is clear; returns the
 * cursor behind it. */
typedef char *(*FieldWriter)(char *at, const char *value);
FieldWriter fieldWriter(uint32_t flags);

int32_t escapeToHtml(const char *text, int32_t direct);
int32_t escapeToJs(const char *text, int32_t direct);
/* A stored value (never null) with the escaping the command's flags ask for. */
int32_t outputValue(const char *value, uint32_t flags, int32_t direct);
void doBase64(const char *path);
int32_t doError(uint32_t id, QueryRow **list);

ZQ_END_DECLS

#endif
