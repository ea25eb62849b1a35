// SPDX-License-Identifier: MIT
/* The argument buffer, and pieces of text for the page or for it. */
#ifndef ZQ_EXEC_BUFFER_H
#define ZQ_EXEC_BUFFER_H

#include <string.h>

#include "base/page.h"

ZQ_BEGIN_DECLS

#define ARG_BUFFER_STEP 1024
#define ARG_BUFFER_GROW_LIMIT 65536 /* no step is taken above this capacity */
#define ARG_MAXLEN 66559

/* Appends len bytes (no NUL inside) like pushStr; -1 when they do not fit. */
int32_t pushBytes(ArgBuffer *buffer, const char *data, size_t len);
/* Appends a text; the offset it starts at, or -1. Inline: only the tests
 * call it, the library appends what it knows the length of. */
static inline int32_t pushStr(ArgBuffer *buffer, const char *text) {
    if (!text) return -1;
    return pushBytes(buffer, text, strlen(text));
}
int32_t putoutNumber(int32_t value, int32_t direct);
/* putoutNumber of any 64-bit value. */
void putoutWhole(int64_t value, int32_t direct);
/* "00" to "99". */
extern const char zqDigitPairs[201];
/* Writes v (below 1,000) in decimal and a NUL into out; returns the length.
 * Inline: row numbers and counters mostly. */
static inline size_t formatSmall(char *out, uint32_t v) {
    if (v < 10) {
        out[0] = static_cast<char>('0' + v);
        out[1] = '\0';
        return 1;
    }
    if (v < 100) {
        memcpy(out, zqDigitPairs + 2 * v, 2);
        out[2] = '\0';
        return 2;
    }
    uint32_t hundreds = v / 100;
    out[0] = static_cast<char>('0' + hundreds);
    memcpy(out + 1, zqDigitPairs + 2 * (v - hundreds * 100), 2);
    out[3] = '\0';
    return 3;
}
/* Room a number needs written in place: the longest text of a 64-bit
 * value, "-9223372036854775808", and a NUL. */
#define WHOLE_TEXT_ROOM 21
char *putoutWholeSlow(char *at, int64_t value);
/* putoutWhole for the page while skipOutput is clear, at the page cursor of
 * an element walk, end the page's (pageEnd); returns the cursor behind it. */
static inline char *putoutWholeBefore(char *at, char *end, int64_t value) {
#if ZQ_OUTPUT_BUFFER > 0
    if (static_cast<uint64_t>(value) < 1000 && end - at >= WHOLE_TEXT_ROOM)
        return at + formatSmall(at, static_cast<uint32_t>(value));
#else
    (void)end;
#endif
    return putoutWholeSlow(at, value);
}
static inline char *putoutWholeAt(char *at, int64_t value) { return putoutWholeBefore(at, pageEnd(), value); }
/* Writes value in decimal ("%lld") and a NUL into out (WHOLE_TEXT_ROOM
 * bytes or more); returns the length. */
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
        zqCopyBytes(b->text + b->length, data, len);
        b->length += static_cast<int32_t>(len);
        b->text[b->length] = '\0';
    } else {
        pushBytes(b, data, len);
    }
}

/* Ends the text appended since its start as an argument text of its own.
 * The byte at length is not always a NUL: when nothing was appended since
 * the start it may be left over from an earlier command's texts. */
static inline void terminateArgText(ArgBuffer *b) {
    if (b->length < b->capacity) {
        b->text[b->length++] = '\0';
        return;
    }
    pushBytes(b, "", 0);
    if (b->text && b->length < b->capacity) ++b->length;
}

ZQ_END_DECLS

#endif
