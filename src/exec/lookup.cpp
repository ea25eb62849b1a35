// The argument buffer, numbers, and the values of variables.
#include <stdio.h>
#include <string.h>

#include "exec/exec.h"
#include "vars/vars.h"

const char *const numvarDefaults[MAX_CMD_DEPTH] = {"01", "11", "21", "31", "41", "51", "61", "71", "81", "91"};

int32_t pushBytes(ArgBuffer *buffer, const char *data, size_t len) {
    if (!data) return -1;
    if (len > ARG_MAXLEN) {
        zqLog("vexlo - ERROR in pushStr: ARG_MAXLEN exceeded! (%s)\n", zqCurrentFileName());
        return -1;
    }
    int32_t n = static_cast<int32_t>(len);
    while (buffer->length + n >= buffer->capacity) {
        if (buffer->capacity > ARG_BUFFER_GROW_LIMIT) {
            zqLog("vexlo - ERROR in pushStr: ARG_MAXLEN exceeded! (%s)\n", zqCurrentFileName());
            return -1;
        }
        int32_t size = buffer->capacity + ARG_BUFFER_STEP;
        char *grown = static_cast<char *>(zqRealloc(buffer->text, static_cast<size_t>(size)));
        if (!grown) {
            zqLog("vexlo - ERROR in pushStr: NO MEMORY while allocating %d Bytes. (%s)\n", size, zqCurrentFileName());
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

// A stored value (never a null text, so the escaping functions return 0 for
// it) goes out with the escaping the command asks for.
static int32_t putoutValue(const char *value, uint32_t flags, int32_t direct) {
    if (flags & CMDF_HTML) return escapeToHtml(value, direct);
    if (flags & CMDF_JS) return escapeToJs(value, direct);
    putoutBytes(value, strlen(value), direct);
    return 0;
}

int32_t lookupVar(const char *name, uint32_t flags, int32_t direct) {
    if (direct && inpr->skipOutput) return 0;
    const char *value = findLocalVar(inpr->requestVars, name);
    if (!value) value = findVar(inpr->varTree, name);
    if (!value) return -1;
    return putoutValue(value, flags, direct);
}

int32_t lookupArray(const char *key, int32_t mode, uint32_t flags, int32_t direct) {
    (void)mode; // the key already names the lowest or highest index entry
    return lookupVar(key, flags, direct);
}

extern "C" int vexlo_lineno;

// The messages of a numbered variable that names nothing, off the common path.
__attribute__((noinline, cold)) static int32_t invalidNumvar(const char *fieldChar, int32_t withLine) {
    if (!fieldChar)
        zqLog("%s, near line %d: Invalid numVar Index\n", zqCurrentFileName(), vexlo_lineno);
    else if (withLine)
        zqLog("%s, near line %d: Invalid numVar Index $%s\n", zqCurrentFileName(), vexlo_lineno, fieldChar);
    else
        zqLog("%s: Invalid numVar Index $%s\n", zqCurrentFileName(), fieldChar);
    return -1;
}

__attribute__((noinline)) static int32_t putoutIndex(int32_t index, int32_t direct) {
    return putoutNumber(index, direct);
}

int32_t lookupNumvar(const char *name, uint32_t flags, int32_t direct) {
    if (!name || !name[0]) return invalidNumvar(nullptr, 1);
    const ZQ_Interpreter *ip = inpr;
    if (direct && ip->skipOutput) return 0;
    int32_t level = 0;
    const char *fieldChar = name;
    if (name[1]) {
        level = name[0] - '0';
        fieldChar = name + 1;
    }
    int32_t field = *fieldChar <= '9' ? *fieldChar - '0' : *fieldChar - 87;
    if (level < 0 || field < 0 || level > ip->bodyDepth || level >= MAX_CMD_DEPTH || field > 35)
        return invalidNumvar(fieldChar, 1);
    const BodyLevel &lv = ip->bodyLevels[level];
    if (field == 0) return putoutIndex(lv.index, direct);
    const QueryRow *row = lv.row;
    if (!row || row->fieldCount < field || !row->fields[field - 1]) return invalidNumvar(fieldChar, 0);
    return putoutValue(row->fields[field - 1], flags, direct);
}
