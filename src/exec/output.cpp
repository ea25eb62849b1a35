// Escaping of inserted values, the base64 command and the error commands.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "exec/output.h"
#include "exec/buffer.h"
#include "exec/query.h"
#include "tree/cmdtree.h"

#define ESCAPE_TABLE_SIZE 64 /* the entries a caller's table may fill */
#define BASE64_BUFFER_SIZE 512
#define BASE64_FLUSH_AT 506 /* a group of four more always fits behind this */

namespace {

struct EscapeTable {
    const char *entry[256];
    uint32_t length[256];
    bool stop[256];       /* the bytes that end a stretch: the NUL and every byte replaced */
    bool contextual[256]; /* bytes replaced only before certain others (contextualEscape) */
};

constexpr size_t at(char c) { return static_cast<unsigned char>(c); }

constexpr uint32_t textLength(const char *text) {
    uint32_t n = 0;
    while (text[n]) ++n;
    return n;
}

constexpr EscapeTable completed(EscapeTable t) {
    t.stop[0] = true;
    for (int c = 1; c < 256; ++c) {
        if (t.entry[c]) {
            t.length[c] = textLength(t.entry[c]);
            t.stop[c] = true;
        }
        if (t.contextual[c]) t.stop[c] = true;
    }
    return t;
}

constexpr EscapeTable makeHtmlTable() {
    EscapeTable t{};
    t.entry[at('"')] = "&quot;";
    t.entry[at('&')] = "&amp;";
    t.entry[at('<')] = "&lt;";
    t.entry[at('>')] = "&gt;";
    t.entry[at('\'')] = "&#39;";
    return completed(t);
}

constexpr EscapeTable makeJsTable() {
    EscapeTable t{};
    t.entry[at('"')] = "\\\"";
    t.entry[at('\'')] = "\\'";
    t.entry[at('\\')] = "\\\\";
    t.entry[at('\n')] = "\\n";
    t.entry[at('\r')] = "\\r";
    // U+2028 and U+2029 end a line in older scripts; "</" and "<!" would
    // end an inline script element or open a comment in it.
    t.contextual[0xE2] = true;
    t.contextual[at('<')] = true;
    return completed(t);
}

constexpr EscapeTable htmlTable = makeHtmlTable();
constexpr EscapeTable jsTable = makeJsTable();

inline bool stops(const EscapeTable &t, const char *p) { return t.stop[static_cast<unsigned char>(*p)]; }

// The replacement for a contextual byte at p, or null when the bytes behind
// it leave it as it is; *used is the number of value bytes it replaces. The
// value is whole here, so p[1] is at worst its NUL.
const char *contextualEscape(const char *p, size_t *used) {
    if (*p == '<') {
        *used = 1;
        return p[1] == '/' || p[1] == '!' ? "\\u003C" : nullptr;
    }
    *used = 3;
    if (static_cast<unsigned char>(p[1]) != 0x80) return nullptr;
    if (static_cast<unsigned char>(p[2]) == 0xA8) return "\\u2028";
    if (static_cast<unsigned char>(p[2]) == 0xA9) return "\\u2029";
    return nullptr;
}

// What the byte at p, one that stops a stretch and is no NUL, is written as,
// and how many value bytes that takes; null when the bytes behind it leave
// it in the stretch.
inline __attribute__((always_inline)) const char *replacementOf(const EscapeTable &t, const char *p, size_t *length,
                                                               size_t *used) {
    unsigned char c = static_cast<unsigned char>(*p);
    *used = 1;
    if (!t.contextual[c]) {
        *length = t.length[c];
        return t.entry[c];
    }
    *length = 6;
    return contextualEscape(p, used);
}

// One loop for each mode, so that a page's stretches are written without the
// mode and skipOutput tests of every piece.
template <bool Direct>
__attribute__((noinline)) void escapeStretches(const char *text, const EscapeTable &t) {
    // Stretches between replacements go out from where the value is stored.
    const char *stretch = text;
    const char *p = text;
    for (;;) {
        // Four bytes a round; each is read only after the one before it was
        // found to be no NUL.
        while (!stops(t, p)) {
            if (stops(t, p + 1)) {
                p += 1;
                break;
            }
            if (stops(t, p + 2)) {
                p += 2;
                break;
            }
            if (stops(t, p + 3)) {
                p += 3;
                break;
            }
            p += 4;
        }
        unsigned char c = static_cast<unsigned char>(*p);
        const char *replacement = nullptr;
        size_t replacementLength = 0, used = 1;
        if (c != 0) {
            replacement = replacementOf(t, p, &replacementLength, &used);
            if (!replacement) {
                // Stays in the stretch.
                ++p;
                continue;
            }
        }
        size_t n = static_cast<size_t>(p - stretch);
        if (Direct) {
            if (n > 0) zqWriteOut(stretch, n);
            if (c == 0) return;
            zqWriteOut(replacement, replacementLength);
        } else {
            putoutBytes(stretch, n, 0);
            if (c == 0) return;
            putoutBytes(replacement, replacementLength, 0);
        }
        p += used;
        stretch = p;
    }
}

#if ZQ_OUTPUT_BUFFER > 0
// Up to six bytes of a replacement, in two copies of a fixed size.
inline void putReplacement(char *o, const char *r, size_t n) {
    if (n >= 4) {
        uint32_t a, b;
        memcpy(&a, r, 4);
        memcpy(&b, r + n - 4, 4);
        memcpy(o, &a, 4);
        memcpy(o + n - 4, &b, 4);
    } else {
        uint16_t a, b;
        memcpy(&a, r, 2);
        memcpy(&b, r + n - 2, 2);
        memcpy(o, &a, 2);
        memcpy(o + n - 2, &b, 2);
    }
}

// Escapes straight into the output buffer. No value byte becomes more than
// six bytes, so the room is checked once, for as many value bytes as it
// surely holds. A value that needs more is left, from the stretch it ran out
// in, to escapeStretches, which then writes exactly the pieces it always has:
// everything before that stretch went into the buffer as its pieces would
// have. Returns that rest, or null when the value is done.
template <const EscapeTable &t> inline __attribute__((always_inline)) const char *escapeIntoBuffer(const char *text) {
    char *const base = zqOutBuf;
    char *o = base + zqOutLength;
    size_t left = (ZQ_OUTPUT_BUFFER - zqOutLength) / 6;
    const char *p = text;
    const char *stretch = text;
    char *stretchOut = o;
    unsigned char c;
    for (;;) {
        // Four bytes a round, each read after the one before it proved no
        // NUL; a byte that stops the stretch is read again below.
        while (left >= 4) {
            if (stops(t, p)) goto special;
            o[0] = p[0];
            if (stops(t, p + 1)) {
                p += 1, o += 1, left -= 1;
                goto special;
            }
            o[1] = p[1];
            if (stops(t, p + 2)) {
                p += 2, o += 2, left -= 2;
                goto special;
            }
            o[2] = p[2];
            if (stops(t, p + 3)) {
                p += 3, o += 3, left -= 3;
                goto special;
            }
            o[3] = p[3];
            p += 4, o += 4, left -= 4;
        }
        while (left > 0 && !stops(t, p)) {
            *o++ = *p++;
            --left;
        }
        if (left == 0) break;
    special:
        c = static_cast<unsigned char>(*p);
        if (c == 0) {
            zqOutLength = static_cast<size_t>(o - base);
            return nullptr;
        }
        size_t replacementLength, used;
        const char *replacement = replacementOf(t, p, &replacementLength, &used);
        if (!replacement) {
            // Stays in the stretch.
            *o++ = *p++;
            --left;
            continue;
        }
        if (left < used) break;
        putReplacement(o, replacement, replacementLength);
        o += replacementLength;
        p += used;
        left -= used;
        stretch = p;
        stretchOut = o;
    }
    zqOutLength = static_cast<size_t>(stretchOut - base);
    return stretch;
}
#endif

int32_t escapeWith(const char *text, int32_t direct, const EscapeTable &t) {
    if (!text) return -1;
    if (!direct) {
        escapeStretches<false>(text, t);
    } else if (!inpr->skipOutput) {
#if ZQ_OUTPUT_BUFFER > 0
        text = &t == &htmlTable ? escapeIntoBuffer<htmlTable>(text) : escapeIntoBuffer<jsTable>(text);
        if (text) escapeStretches<true>(text, t);
#else
        escapeStretches<true>(text, t);
#endif
    }
    return 0;
}

const char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

int32_t escapeToHtml(const char *text, int32_t direct) { return escapeWith(text, direct, htmlTable); }

int32_t escapeToJs(const char *text, int32_t direct) { return escapeWith(text, direct, jsTable); }

int32_t outputValue(const char *value, uint32_t flags, int32_t direct) {
#if ZQ_OUTPUT_BUFFER > 0
    // The common case, a field for the page, in one function.
    if (direct && (flags & (CMDF_HTML | CMDF_JS)) && value) {
        if (inpr->skipOutput) return 0;
        if (flags & CMDF_HTML) {
            const char *rest = escapeIntoBuffer<htmlTable>(value);
            if (rest) escapeStretches<true>(rest, htmlTable);
        } else {
            const char *rest = escapeIntoBuffer<jsTable>(value);
            if (rest) escapeStretches<true>(rest, jsTable);
        }
        return 0;
    }
#endif
    if (flags & CMDF_HTML) return escapeWith(value, direct, htmlTable);
    if (flags & CMDF_JS) return escapeWith(value, direct, jsTable);
    putoutBytes(value, strlen(value), direct);
    return 0;
}

// Always straight to the page: neither the collecting mode nor a silent
// replay holds it back.
void doBase64(const char *path) {
    if (!path) return;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;

    char out[BASE64_BUFFER_SIZE];
    size_t pending = 0;
    uint32_t group = 0;
    int32_t groupBytes = 0;
    unsigned char in[1536];
    for (;;) {
        ssize_t got = read(fd, in, sizeof in);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            if (pending >= BASE64_FLUSH_AT) {
                zqWriteOut(out, pending);
                pending = 0;
            }
            group = (group << 8) | in[i];
            if (++groupBytes == 3) {
                out[pending++] = base64Alphabet[(group >> 18) & 63];
                out[pending++] = base64Alphabet[(group >> 12) & 63];
                out[pending++] = base64Alphabet[(group >> 6) & 63];
                out[pending++] = base64Alphabet[group & 63];
                group = 0;
                groupBytes = 0;
            }
        }
    }
    close(fd);

    if (groupBytes == 1) {
        out[pending++] = base64Alphabet[(group >> 2) & 63];
        out[pending++] = base64Alphabet[(group << 4) & 63];
        out[pending++] = '=';
        out[pending++] = '=';
    } else if (groupBytes == 2) {
        out[pending++] = base64Alphabet[(group >> 10) & 63];
        out[pending++] = base64Alphabet[(group >> 4) & 63];
        out[pending++] = base64Alphabet[(group << 2) & 63];
        out[pending++] = '=';
    }
    if (pending > 0) zqWriteOut(out, pending);
}

int32_t doError(uint32_t id, QueryRow **list) {
    *list = nullptr;
    // Preset although the host must set it when it reports an error.
    const char *message = nullptr;
    zqFlushOut();
    if (!inpr->callbacks->getError(inpr, &message)) return 0;
    if (id == CommandId::ERRORMESSAGE) *list = createQueryRow(message);
    return 1;
}
