// SPDX-License-Identifier: MIT
// The argument buffer, and numbers written into it or to the page.
#include <string.h>

#include "exec/buffer.h"

// One line per collected argument: the pieces left out after the first may
// be thousands.
static void argLimitReached(void) {
    ZQ_Interpreter *ip = inpr;
    if (ip) {
        if (ip->argCollecting == 2) return;
        if (ip->argCollecting) ip->argCollecting = 2;
    }
    zqLog(MSG_ARG_MAXLEN, zqCurrentFileName());
}

int32_t pushBytes(ArgBuffer *buffer, const char *data, size_t len) {
    ZQ_ALLOC_SCOPE("pushBytes");
    if (!data) return -1;
    if (len > ARG_MAXLEN) {
        argLimitReached();
        return -1;
    }
    int32_t n = static_cast<int32_t>(len);
    while (buffer->length + n >= buffer->capacity) {
        if (buffer->capacity > ARG_BUFFER_GROW_LIMIT) {
            argLimitReached();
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

const char zqDigitPairs[201] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                "8081828384858687888990919293949596979899";

static const uint64_t powersOfTen[20] = {
    1u, 10u, 100u, 1000u, 10000u,
    100000u, 1000000u, 10000000u, 100000000u, 1000000000u,
    10000000000u, 100000000000u, 1000000000000u, 10000000000000u, 100000000000000u,
    1000000000000000u, 10000000000000000u, 100000000000000000u, 1000000000000000000u, 10000000000000000000u};

// magnitude / 100 and its remainder. 32-bit targets divide in 32-bit steps,
// 16 bits of the low word at a time, where the library call would take
// hundreds of bytes.
static inline uint64_t divideBy100(uint64_t magnitude, uint32_t *remainder) {
#if UINTPTR_MAX > 0xffffffffu
    uint64_t rest = magnitude / 100;
    *remainder = static_cast<uint32_t>(magnitude - rest * 100);
    return rest;
#else
    uint32_t high = static_cast<uint32_t>(magnitude >> 32), low = static_cast<uint32_t>(magnitude);
    uint32_t restHigh = high / 100;
    uint32_t part = (high % 100) << 16 | low >> 16;
    uint32_t restMiddle = part / 100;
    part = (part % 100) << 16 | (low & 0xffffu);
    uint32_t restLow = part / 100;
    *remainder = part % 100;
    return static_cast<uint64_t>(restHigh) << 32 | restMiddle << 16 | restLow;
#endif
}

__attribute__((always_inline)) static inline size_t formatInto(char *out, int64_t value) {
    if (static_cast<uint64_t>(value) < 1000) return formatSmall(out, static_cast<uint32_t>(value));
    size_t length = 0;
    // Negated as unsigned, so the most negative value has its digits too.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    if (value < 0) out[length++] = '-';
    // The digits from the bits: 1233 / 4096 is just above log10(2), and the
    // power of ten tells the two digit counts a bit length allows apart
    // (0 counted as 1, which has one digit too).
    uint64_t counted = magnitude | 1;
    uint32_t t = ((64 - static_cast<uint32_t>(__builtin_clzll(counted))) * 1233) >> 12;
    length += t + (counted >= powersOfTen[t] ? 1 : 0);
    char *p = out + length;
    *p = '\0';
    // Two digits a step from the end, in 32 bits once the rest fits: a
    // 64-bit division is a library call on 32-bit targets.
    while (magnitude > UINT32_MAX) {
        uint32_t remainder;
        magnitude = divideBy100(magnitude, &remainder);
        p -= 2;
        memcpy(p, zqDigitPairs + 2 * remainder, 2);
    }
    uint32_t m = static_cast<uint32_t>(magnitude);
    while (m >= 100) {
        uint32_t rest = m / 100;
        p -= 2;
        memcpy(p, zqDigitPairs + 2 * (m - rest * 100), 2);
        m = rest;
    }
    if (m >= 10)
        memcpy(p - 2, zqDigitPairs + 2 * m, 2);
    else
        p[-1] = static_cast<char>('0' + m);
    return length;
}

size_t formatInt64(char *out, int64_t value) { return formatInto(out, value); }

// A number collected, or for the page without room in the output buffer.
__attribute__((noinline)) static void putoutWholeElsewhere(int64_t value, int32_t direct) {
    ArgBuffer *b = &inpr->argBuffer;
    if (!direct && b->capacity - b->length > 21) {
        // Formatted in place where putoutBytes would take the text whole:
        // its 20 characters at most and the NUL fit.
        b->length += static_cast<int32_t>(formatInt64(b->text + b->length, value));
        return;
    }
    char text[24];
    putoutBytes(text, formatInt64(text, value), direct);
}

void putoutWhole(int64_t value, int32_t direct) {
#if ZQ_OUTPUT_BUFFER > 0
    // As in the argument buffer, in place where zqWriteOut would copy it.
    if (direct && !inpr->skipOutput && ZQ_OUTPUT_BUFFER - zqOutLength >= WHOLE_TEXT_ROOM) {
        zqOutLength += formatInto(zqOutBuf + zqOutLength, value);
        return;
    }
#endif
    putoutWholeElsewhere(value, direct);
}

// putoutWholeAt for larger numbers, or where the output buffer has no room.
char *putoutWholeSlow(char *at, int64_t value) {
#if ZQ_OUTPUT_BUFFER > 0
    if (zqOutBuf + ZQ_OUTPUT_BUFFER - at >= WHOLE_TEXT_ROOM) return at + formatInto(at, value);
    zqOutLength = static_cast<size_t>(at - zqOutBuf);
    putoutWholeElsewhere(value, 1);
    return zqOutBuf + zqOutLength;
#else
    putoutWholeElsewhere(value, 1);
    return at;
#endif
}

int32_t putoutNumber(int32_t value, int32_t direct) {
    putoutWhole(value, direct);
    return 0;
}
