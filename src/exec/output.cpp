// Escaping of inserted values, the base64 command and the error commands.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "exec/exec.h"

#define ESCAPE_TABLE_SIZE 64
#define BASE64_BUFFER_SIZE 512
#define BASE64_FLUSH_AT 506 /* a group of four more always fits behind this */

namespace {

struct EscapeTable {
    const char *entry[ESCAPE_TABLE_SIZE];
};

constexpr size_t at(char c) { return static_cast<unsigned char>(c); }

constexpr EscapeTable makeHtmlTable() {
    EscapeTable t{};
    t.entry[at('"')] = "&quot;";
    t.entry[at('&')] = "&amp;";
    t.entry[at('<')] = "&lt;";
    t.entry[at('>')] = "&gt;";
    return t;
}

constexpr EscapeTable makeJsTable() {
    EscapeTable t{};
    t.entry[at('"')] = "\\\"";
    t.entry[at('\'')] = "\\'";
    return t;
}

constexpr EscapeTable htmlTable = makeHtmlTable();
constexpr EscapeTable jsTable = makeJsTable();

// Bit c is set for each byte c below 64 that ends a stretch: the NUL and
// every byte with a replacement.
constexpr uint64_t stopMask(const char *const *table) {
    uint64_t mask = 1;
    for (int c = 1; c < ESCAPE_TABLE_SIZE; ++c)
        if (table && table[c]) mask |= uint64_t{1} << c;
    return mask;
}

constexpr uint64_t htmlStops = stopMask(htmlTable.entry);
constexpr uint64_t jsStops = stopMask(jsTable.entry);

int32_t escapeWith(const char *text, int32_t direct, const char *const *table, uint64_t stops) {
    if (!text) return -1;
    // Stretches between replacements go out from where the value is stored.
    const char *stretch = text;
    const char *p = text;
    for (;;) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= ESCAPE_TABLE_SIZE || !((stops >> c) & 1)) {
            ++p;
            continue;
        }
        putoutBytes(stretch, static_cast<size_t>(p - stretch), direct);
        if (c == 0) return 0;
        putoutBytes(table[c], strlen(table[c]), direct);
        stretch = ++p;
    }
}

const char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

int32_t escapeByTable(const char *text, int32_t direct, const char *const *table) {
    return escapeWith(text, direct, table, stopMask(table));
}

int32_t escapeToHtml(const char *text, int32_t direct) { return escapeWith(text, direct, htmlTable.entry, htmlStops); }

int32_t escapeToJs(const char *text, int32_t direct) { return escapeWith(text, direct, jsTable.entry, jsStops); }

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
