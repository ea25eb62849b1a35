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

size_t formatInt64(char *out, int64_t value) {
    char digits[20];
    size_t n = 0;
    // Negated as unsigned, so the most negative value has its digits too.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    size_t length = 0;
    if (value < 0) out[length++] = '-';
    while (n) out[length++] = digits[--n];
    out[length] = '\0';
    return length;
}

int32_t putoutNumber(int32_t value, int32_t direct) {
    char text[24];
    putoutBytes(text, formatInt64(text, value), direct);
    return 0;
}
