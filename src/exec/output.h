// SPDX-License-Identifier: MIT
/* Escaping of inserted values, base64 and the error commands. */
#ifndef ZQ_EXEC_OUTPUT_H
#define ZQ_EXEC_OUTPUT_H

#include "base/page.h"
#include "tree/cmdtree.h"

ZQ_BEGIN_DECLS

/* What a byte does in an escape: it stays in the stretch (0), ends the
 * value (the NUL), is replaced only before certain others (contextualEscape)
 * or is replaced by the word of its slot. */
enum : uint8_t { ACTION_STAYS = 0, ACTION_LAST_SLOT = 7, ACTION_END = 0x40, ACTION_LOOK = 0x80 };

struct EscapeTable {
    const char *entry[256]; /* the replacement of a byte, null where it stays */
    uint32_t length[256];
    bool contextual[256];   /* bytes replaced only before certain others */
    uint8_t action[256];    /* nonzero for the bytes that end a stretch */
    char word[ACTION_LAST_SLOT + 1][8]; /* a slot's replacement, padded for one eight-byte copy */
    uint8_t wordLength[ACTION_LAST_SLOT + 1];
};

extern const EscapeTable htmlTable, jsTable, plainTable;

/* The escaping a command's flags ask for; plainTable (none) without. */
static inline const EscapeTable *escapesOf(uint32_t flags) {
    if (flags & CMDF_HTML) return &htmlTable;
    if (flags & CMDF_JS) return &jsTable;
    return &plainTable;
}
/* The replacement for a contextual byte at p, or null when the bytes behind
 * it leave it as it is; *used is the number of value bytes it replaces. */
const char *contextualEscape(const char *p, size_t *used);
/* Writes a value for the page at the cursor as its stretches and
 * replacements, each a piece of its own; returns the cursor behind it. */
char *escapeAsPieces(char *at, const char *value, const EscapeTable *t);

/* Escapes a value for the page at the cursor while skipOutput is clear and
 * returns the cursor behind it; end is the page's (pageEnd). With the output buffer the value goes
 * straight into it, eight bytes a round while there is room for them and a
 * replacement behind (no value byte becomes more than six bytes, copied as
 * eight); a value that finds less is written again from its start as
 * pieces, overwriting its bytes with the same or writing on after a flush.
 * Inline: the fields of a body are escaped from its element walk. */
static inline char *writeEscapedBefore(char *at, char *end, const char *value, const EscapeTable *t) {
#if ZQ_OUTPUT_BUFFER > 0
    const char *p = value;
    char *o = at;
    char *const last = end - 16;
    while (o <= last) {
        // Each byte is read only after the one before it proved no NUL.
        int k = 0;
#pragma GCC unroll 8
        for (; k < 8; ++k) {
            unsigned char c = static_cast<unsigned char>(p[k]);
            if (t->action[c]) break;
            o[k] = static_cast<char>(c);
        }
        p += k;
        o += k;
        if (k == 8) continue;
        // The stopping byte's action is read again here, so that the test
        // above stays a compare of the table.
        __asm__("" : "+r"(p));
        uint8_t action = t->action[static_cast<unsigned char>(*p)];
        // The compiler's copies, not the fortified wrapper's, which checks
        // nothing here (the room is tested above) and cost the loops of
        // rows registers.
        if (action <= ACTION_LAST_SLOT) {
            __builtin_memcpy(o, t->word[action], 8);
            o += t->wordLength[action];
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
            __builtin_memcpy(o, replacement, 6);
            o += 6;
            p += used;
        }
    }
#else
    (void)end;
#endif
    return escapeAsPieces(at, value, t);
}
/* writeEscapedBefore with the page's end: for a value not in a loop. */
static inline char *writeEscaped(char *at, const char *value, const EscapeTable *t) {
    return writeEscapedBefore(at, pageEnd(), value, t);
}

/* A value escaped with table t for the page (direct) or the argument buffer;
 * -1 for a null value. */
int32_t escapeWith(const char *text, int32_t direct, const EscapeTable &t);
/* Inline: the library escapes through outputValue, only the tests by name. */
static inline int32_t escapeToHtml(const char *text, int32_t direct) { return escapeWith(text, direct, htmlTable); }
static inline int32_t escapeToJs(const char *text, int32_t direct) { return escapeWith(text, direct, jsTable); }
/* A stored value (never null) with the escaping the command's flags ask for. */
int32_t outputValue(const char *value, uint32_t flags, int32_t direct);
void doBase64(const char *path);
int32_t doError(uint32_t id, QueryRow **list);

ZQ_END_DECLS

#endif
