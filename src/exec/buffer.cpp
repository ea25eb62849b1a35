// The argument buffer, and numbers written into it or to the page.
#include <string.h>

#include "exec/buffer.h"

int32_t pushBytes(ArgBuffer *buffer, const char *data, size_t len) {
    if (!data) return -1;
    if (len > ARG_MAXLEN) {
        zqLog(MSG_ARG_MAXLEN, zqCurrentFileName());
        return -1;
    }
    int32_t n = static_cast<int32_t>(len);
    while (buffer->length + n >= buffer->capacity) {
        if (buffer->capacity > ARG_BUFFER_GROW_LIMIT) {
            zqLog(MSG_ARG_MAXLEN, zqCurrentFileName());
            return -1;
        }
        int32_t size = buffer->capacity + ARG_BUFFER_STEP;
        char *grown = static_cast<char *>(zqRealloc(buffer->text, static_cast<size_t>(size)));
        if (!grown) {
            zqLog(MSG_ARG_NO_MEMORY, size, zqCurrentFileName());
            return -1;
        }
        buffer->text = grown;
        buffer->capacity = size;
    }
    int32_t at = buffer->length;
    memcpy(buffer->text + at, data, len);
    buffer->text[at + n] = '\0';
    buffer->length = at + n;
    return at;
}

int32_t pushStr(ArgBuffer *buffer, const char *text) {
    if (!text) return -1;
    return pushBytes(buffer, text, strlen(text));
}

static const char digitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                "8081828384858687888990919293949596979899";

size_t formatInt64(char *out, int64_t value) {
    size_t length = 0;
    // Negated as unsigned, so the most negative value has its digits too.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    if (value < 0) out[length++] = '-';
    size_t digits = 1;
    for (uint64_t limit = 10; digits < 20 && magnitude >= limit; limit *= 10) ++digits;
    length += digits;
    char *p = out + length;
    *p = '\0';
    // Two digits a step from the end, in 32 bits once the rest fits: a
    // 64-bit division is a library call on 32-bit targets.
    while (magnitude > UINT32_MAX) {
        uint64_t rest = magnitude / 100;
        p -= 2;
        memcpy(p, digitPairs + 2 * (magnitude - rest * 100), 2);
        magnitude = rest;
    }
    uint32_t m = static_cast<uint32_t>(magnitude);
    while (m >= 100) {
        uint32_t rest = m / 100;
        p -= 2;
        memcpy(p, digitPairs + 2 * (m - rest * 100), 2);
        m = rest;
    }
    if (m >= 10)
        memcpy(p - 2, digitPairs + 2 * m, 2);
    else
        p[-1] = static_cast<char>('0' + m);
    return length;
}

int32_t putoutNumber(int32_t value, int32_t direct) {
    char text[24];
    putoutBytes(text, formatInt64(text, value), direct);
    return 0;
}
