// SPDX-License-Identifier: MIT
// Escaping of inserted values, the base64 command and the error commands.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "exec/output.h"
#include "exec/buffer.h"
#include "exec/query.h"
#include "tree/cmdtree.h"

#define BASE64_BUFFER_SIZE 512
#define BASE64_FLUSH_AT 506 /* a group of four more always fits behind this */

namespace {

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

} // namespace

constexpr EscapeTable htmlTable = makeHtmlTable();
constexpr EscapeTable jsTable = makeJsTable();
// A value without escaping is one stretch.
constexpr EscapeTable plainTable = completed(EscapeTable{});

namespace {

constexpr bool slotsFit(const EscapeTable &t) {
    int slots = 0;
    for (int c = 1; c < 256; ++c) slots += t.action[c] >= 1 && t.action[c] <= ACTION_LAST_SLOT;
    int used = 0;
    for (int c = 1; c < 256; ++c) used += t.entry[c] && !t.contextual[c];
    return slots == used;
}
static_assert(slotsFit(htmlTable) && slotsFit(jsTable) && slotsFit(plainTable), "a replacement without a slot");

inline bool stops(const EscapeTable &t, const char *p) { return t.action[static_cast<unsigned char>(*p)] != 0; }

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

const char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

int32_t escapeWith(const char *text, int32_t direct, const EscapeTable &t) {
    if (!text) return -1;
    if (!direct) {
        escapeStretches<false>(text, t);
    } else if (!inpr->skipOutput) {
        leavePageCursor(writeEscaped(pageCursor(), text, &t));
    }
    return 0;
}

const char *contextualEscape(const char *p, size_t *used) {
    // The value is whole here, so p[1] is at worst its NUL.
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

char *escapeAsPieces(char *at, const char *value, const EscapeTable *t) {
    leavePageCursor(at);
    escapeStretches<true>(value, *t);
    return pageCursor();
}

int32_t outputValue(const char *value, uint32_t flags, int32_t direct) {
    if (direct && value) {
        if (inpr->skipOutput) return 0;
        leavePageCursor(writeEscaped(pageCursor(), value, escapesOf(flags)));
        return 0;
    }
    if (flags & CMDF_HTML) return escapeWith(value, direct, htmlTable);
    if (flags & CMDF_JS) return escapeWith(value, direct, jsTable);
    if (!value) return -1; // as the escaped forms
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
    int32_t pending = inpr->callbacks->getError(inpr, &message);
    if (!pending) return 0;
    if (id == CommandId::ERRORMESSAGE) *list = createQueryRow(message);
    return 1;
}
