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

// What a byte does in an escape: it stays in the stretch (0), ends the
// value (the NUL), is replaced only before certain others (contextualEscape),
// or is replaced by the word of its slot.
enum : uint8_t { ACTION_STAYS = 0, ACTION_LAST_SLOT = 7, ACTION_END = 0x40, ACTION_LOOK = 0x80 };

struct EscapeTable {
    const char *entry[256];
    uint32_t length[256];
    bool contextual[256];
    uint8_t action[256];
    char word[ACTION_LAST_SLOT + 1][8]; /* a slot's replacement, padded for one eight-byte copy */
    uint8_t wordLength[ACTION_LAST_SLOT + 1];
};

constexpr size_t at(char c) { return static_cast<unsigned char>(c); }

constexpr uint32_t textLength(const char *text) {
    uint32_t n = 0;
    while (text[n]) ++n;
    return n;
}

constexpr EscapeTable completed(EscapeTable t) {
    t.action[0] = ACTION_END;
    uint8_t slots = 0;
    for (int c = 1; c < 256; ++c) {
        if (t.contextual[c]) {
            t.action[c] = ACTION_LOOK;
        } else if (t.entry[c]) {
            t.length[c] = textLength(t.entry[c]);
            uint8_t slot = ++slots;
            t.action[c] = slot;
            for (uint32_t i = 0; i < t.length[c]; ++i) t.word[slot][i] = t.entry[c][i];
            t.wordLength[slot] = static_cast<uint8_t>(t.length[c]);
        }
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

constexpr bool slotsFit(const EscapeTable &t) {
    int slots = 0;
    for (int c = 1; c < 256; ++c) slots += t.action[c] >= 1 && t.action[c] <= ACTION_LAST_SLOT;
    int used = 0;
    for (int c = 1; c < 256; ++c) used += t.entry[c] && !t.contextual[c];
    return slots == used;
}
static_assert(slotsFit(htmlTable) && slotsFit(jsTable), "a replacement without a slot");

inline bool stops(const EscapeTable &t, const char *p) { return t.action[static_cast<unsigned char>(*p)] != 0; }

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
// Where escapeField runs out of room the value is written again from its
// start at out, as the pieces it always was: what escapeField put behind out
// is overwritten by the same bytes, or written on after a flush. Out of
// line, so that escapeField saves no registers.
__attribute__((noinline)) char *escapeAsPieces(char *out, const char *value, const EscapeTable &t) {
    zqOutLength = static_cast<size_t>(out - zqOutBuf);
    escapeStretches<true>(value, t);
    return zqOutBuf + zqOutLength;
}

// Escapes straight into the output buffer from out, the end of what it
// holds, and returns the new end. Each round needs room for eight bytes and
// a replacement (no value byte becomes more than six bytes, copied as
// eight); a value that finds less goes to escapeAsPieces.
template <const EscapeTable &t> inline __attribute__((always_inline)) char *escapeField(char *out, const char *value) {
    const char *p = value;
    char *o = out;
    if (ZQ_OUTPUT_BUFFER >= 16) {
        char *const last = zqOutBuf + (ZQ_OUTPUT_BUFFER >= 16 ? ZQ_OUTPUT_BUFFER - 16 : 0);
        while (o <= last) {
            // Each byte is read only after the one before it proved no NUL.
            int k = 0;
#pragma GCC unroll 8
            for (; k < 8; ++k) {
                unsigned char c = static_cast<unsigned char>(p[k]);
                if (t.action[c]) break;
                o[k] = static_cast<char>(c);
            }
            p += k;
            o += k;
            if (k == 8) continue;
            // The stopping byte's action is read again here, so that the
            // test above stays a compare of the table.
            __asm__("" : "+r"(p));
            uint8_t action = t.action[static_cast<unsigned char>(*p)];
            if (action <= ACTION_LAST_SLOT) {
                memcpy(o, t.word[action], 8);
                o += t.wordLength[action];
                ++p;
            } else if (action == ACTION_END) {
                return o;
            } else {
                size_t used;
                const char *replacement = contextualEscape(p, &used);
                if (!replacement) {
                    // Stays in the stretch.
                    *o++ = *p++;
                    continue;
                }
                memcpy(o, replacement, 6);
                o += 6;
                p += used;
            }
        }
    }
    return escapeAsPieces(out, value, t);
}
#endif

// Values for the page, where skipOutput is clear.
char *writeHtmlField(char *at, const char *value) {
#if ZQ_OUTPUT_BUFFER > 0
    return escapeField<htmlTable>(at, value);
#else
    escapeStretches<true>(value, htmlTable);
    return at;
#endif
}

char *writeJsField(char *at, const char *value) {
#if ZQ_OUTPUT_BUFFER > 0
    return escapeField<jsTable>(at, value);
#else
    escapeStretches<true>(value, jsTable);
    return at;
#endif
}

char *writePlainField(char *at, const char *value) { return writePiece(at, value, strlen(value)); }

int32_t escapeWith(const char *text, int32_t direct, const EscapeTable &t) {
    if (!text) return -1;
    if (!direct) {
        escapeStretches<false>(text, t);
    } else if (!inpr->skipOutput) {
        leavePageCursor((&t == &htmlTable ? writeHtmlField : writeJsField)(pageCursor(), text));
    }
    return 0;
}

const char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

int32_t escapeToHtml(const char *text, int32_t direct) { return escapeWith(text, direct, htmlTable); }

int32_t escapeToJs(const char *text, int32_t direct) { return escapeWith(text, direct, jsTable); }

FieldWriter fieldWriter(uint32_t flags) {
    if (flags & CMDF_HTML) return writeHtmlField;
    if (flags & CMDF_JS) return writeJsField;
    return writePlainField;
}

int32_t outputValue(const char *value, uint32_t flags, int32_t direct) {
    if (direct && value) {
        if (!inpr->skipOutput) leavePageCursor(fieldWriter(flags)(pageCursor(), value));
        return 0;
    }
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
