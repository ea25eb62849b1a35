// SPDX-License-Identifier: MIT
// Scanner input: bytes of the current template with text fields replaced.
#include <stdio.h>
#include <string.h>

#include "source/blocks.h"
#include "source/source.h"
#include "textdb/textdb.h"
#include "tree/cmdtree.h"

void zqResetLevelInput(int32_t level) {
    if (inpr && level >= 0 && level < MAX_INCLUDE_LEVELS) memset(&inpr->includes[level].field, 0, sizeof(FieldResume));
}

struct KeyBytes {
    bool is[256];
};

constexpr KeyBytes makeKeyBytes() {
    KeyBytes t{};
    for (int c = 0; c < 256; ++c)
        t.is[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
                  c == '.' || c == '_';
    return t;
}

constexpr KeyBytes keyBytes = makeKeyBytes();

static bool isKeyByte(unsigned char c) { return keyBytes.is[c]; }

static unsigned char lower(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + 32) : u;
}

/* Case-insensitive match of a lower-case word at p. */
static bool startsWith(const char *p, const char *word) {
    for (; *word; ++p, ++word)
        if (lower(*p) != static_cast<unsigned char>(*word)) return false;
    return true;
}

/* Follows tags, script and style elements, and lines, for the decoration. */
static void trackPage(const char *p, const char *last) {
    if (inpr->textMode & TEXTMODE_NOT_HTML) return;
    if (*p == '<' && last - p >= 5) {
        if (p[1] == '/') {
            if (startsWith(p + 2, "scr")) inpr->textMode &= ~TEXTMODE_SCRIPT;
            else if (startsWith(p + 2, "sty")) inpr->textMode &= ~TEXTMODE_STYLE;
        } else if (startsWith(p + 1, "scr")) {
            inpr->textMode |= TEXTMODE_SCRIPT;
        } else if (startsWith(p + 1, "sty")) {
            inpr->textMode |= TEXTMODE_STYLE;
        } else {
            inpr->textMode |= TEXTMODE_TAG;
        }
    }
    if (*p == '>') inpr->textMode &= ~TEXTMODE_TAG;
    else if (*p == '\n') inpr->tooltipLine += 1;
}

/* The text that replaces a field, decorated when the tooltip mode asks for it;
 * null when the key has no text. */
static const char *replacement(ZQ_Interpreter *ip, const char *key, size_t keyLen, bool tracking,
                               const FieldResume *resume, char *decoration, int32_t *len) {
    // The current database's search without the call that selects it.
    const char *text = htmlDB.tree ? findMmapVarResuming(&ip->textSearch, htmlDB.tree, htmlDB.size, key, keyLen) : nullptr;
    if (!text) text = htmlDB.tree ? lookupDBFallback(key) : lookupDBFieldOfLength(key, keyLen);
    if (!text) return nullptr;
    if (tracking) {
        if (ip->textMode == 0) {
            snprintf(decoration, DECORATION_SIZE, "<span title=\"{?%s?} => %s Zeile %d\">%s</span>", key,
                     zqCurrentFileName(), resume->line, text);
            text = decoration;
        } else if (ip->tooltipMode == 2) {
            snprintf(decoration, DECORATION_SIZE, "-=%s {?%s?}=-", text, key);
            text = decoration;
        }
    }
    *len = static_cast<int32_t>(strlen(text));
    return text;
}

/* The end of a field whose key ends before keyEnd, or null. */
static inline const char *fieldAfterKey(const char *keyEnd, const char *last) {
    if (keyEnd >= last || keyEnd[0] != '?' || keyEnd[1] != '}') return nullptr;
    return keyEnd + 2;
}

static inline const char *textFieldEnd(const char *p, const char *last) {
    if (p >= last || p[0] != '{' || p[1] != '?') return nullptr;
    const char *keyEnd = p + 2;
#if ZQ_BLOCKS
    // A block a step while a whole one lies before the last byte.
    while (last - keyEnd >= BLOCK_SIZE) {
        uint32_t others = ~maskBits(keyBytesOf(loadBlock(keyEnd))) & 0xFFFF;
        if (others) return fieldAfterKey(keyEnd + __builtin_ctz(others), last);
        keyEnd += BLOCK_SIZE;
    }
#endif
    while (keyEnd < last && isKeyByte(static_cast<unsigned char>(*keyEnd))) ++keyEnd;
    return fieldAfterKey(keyEnd, last);
}

const char *zqTextFieldEnd(const char *p, const char *last) { return textFieldEnd(p, last); }

void readInput(char *dest, int32_t *result, int32_t max) {
    *result = 0;
    // Held here: the global would be read again after every store.
    ZQ_Interpreter *ip = inpr;
    if (!ip || ip->includeDepth < 0 || max <= 0) return;
    int32_t depth = ip->includeDepth;
    IncludeLevel *level = &ip->includes[depth];
    FieldResume *resume = &level->field;
    const char *last = level->last;
    const char *p = level->pos;
    if (!level->base || p > last) return;

    ip->tooltipLine = vexlo_lineno;
    const bool tracking = ip->tooltipMode == 1 || ip->tooltipMode == 2;
    int32_t count = 0;
    const char *run = p; // first text byte not yet copied into dest
    char key[TEXT_KEY_MAX + 1];
    char decoration[DECORATION_SIZE];

    while (p <= last && count < max) {
        if (!tracking && *p != '{') {
            // Without the decoration only a "{" can change anything.
            size_t room = static_cast<size_t>(last - p) + 1;
            if (room > static_cast<size_t>(max - count)) room = static_cast<size_t>(max - count);
            const char *brace = static_cast<const char *>(memchr(p, '{', room));
            int32_t skip = static_cast<int32_t>(brace ? brace - p : static_cast<ptrdiff_t>(room));
            p += skip;
            count += skip;
            // A "{" found lies inside the call's room: go on with it at once.
            if (!brace) continue;
        }
        if (tracking) trackPage(p, last);
        if (!(*p == '{' && p < last && p[1] == '?')) {
            ++p;
            ++count;
            continue;
        }
        const char *fieldEnd = textFieldEnd(p, last);
        if (!fieldEnd || ip->keepTextFields) {
            // No field: "{?" is text. Only as much as fits is taken; what is
            // left is text the next call delivers all the same.
            int32_t take = max - count < 2 ? 1 : 2;
            p += take;
            count += take;
            continue;
        }
        const char *keyStart = p + 2;
        const char *keyEnd = fieldEnd - 2;
        zqCopyBytes(dest + (count - (p - run)), run, static_cast<size_t>(p - run));

        size_t keyLen = static_cast<size_t>(keyEnd - keyStart);
        if (keyLen > TEXT_KEY_MAX) keyLen = TEXT_KEY_MAX;
        zqCopyBytes(key, keyStart, keyLen);
        key[keyLen] = '\0';
        const bool resumed = p == level->pos && resume->counted;
        if (!resumed) {
            ip->textFieldCount += 1;
            // Only the decoration names the line.
            if (tracking) resume->line = ip->tooltipLine;
        }
        int32_t len = 0;
        const char *text = replacement(ip, key, keyLen, tracking, resume, decoration, &len);
        if (!text) {
            zqLog(MSG_TEXT_FIELD_NOT_FOUND, zqCurrentFileName(), key);
        } else {
            int32_t from = resumed ? resume->delivered : 0;
            if (from > len) from = len;
            int32_t rest = len - from;
            if (count + rest > max) {
                // Read the field again later; when nothing else came before
                // it, deliver what fits now so the call is never empty.
                level->pos = p;
                resume->counted = 1;
                if (count == 0) {
                    memcpy(dest, text + from, static_cast<size_t>(max));
                    resume->delivered = from + max;
                    count = max;
                }
                *result = count;
                return;
            }
            zqCopyBytes(dest + count, text + from, static_cast<size_t>(rest));
            count += rest;
        }
        // Only a field left for later is left counted, and the next call of
        // its level starts at it: any other finds nothing to clear.
        if (resumed) {
            resume->counted = 0;
            resume->delivered = 0;
        }
        p = fieldEnd;
        run = p;
    }
    zqCopyBytes(dest + (count - (p - run)), run, static_cast<size_t>(p - run));
    level->pos = p;
    *result = count;
}

int32_t dataToToken(const char *text, int32_t cutAtBlank) {
    ZQ_ALLOC_SCOPE("dataToToken");
    return tokenOfLength(text, cutAtBlank ? strcspn(text, " \t\n\r") : strlen(text));
}

// Not inlined into dataToToken: one copy serves both.
__attribute__((noinline)) int32_t tokenOfLength(const char *text, size_t len) {
    ZQ_ALLOC_SCOPE("tokenOfLength");
    // With room for the element the tree may make of it.
    char *copy = static_cast<char *>(zqMalloc(tokenBlockSize(len)));
    vexlo_lval.text = copy;
    if (!copy) {
        zqLog(MSG_TOKEN_NO_MEMORY, zqCurrentFileName());
        return -2;
    }
    zqCopyBytes(copy, text, len);
    copy[len] = '\0';
    return 0;
}
