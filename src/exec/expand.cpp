// Argument expansion, the argument buffer and output.
#include <stdio.h>
#include <string.h>

#include "exec/exec.h"
#include "vars/vars.h"

const char *const numvarDefaults[MAX_CMD_DEPTH] = {"01", "11", "21", "31", "41", "51", "61", "71", "81", "91"};

// Appends len bytes and a closing NUL, returning the offset where they start, or -1 on null data,
// excessive length or failed growth. An offset still holds after a later push moves the text; a
// pointer might not.
int32_t pushBytes(ArgBuffer *buffer, const char *data, size_t len) {
    if (!data) return -1;
    if (len > ARG_MAXLEN) {
        zqLog("vexlo - ERROR in pushStr: ARG_MAXLEN exceeded! (%s)\n", zqCurrentFileName());
        return -1;
    }
    int32_t n = static_cast<int32_t>(len);
    // The >= keeps a place for the NUL: with length 5, n 3 and capacity 8, the NUL would land at
    // index 8, so the buffer must grow first.
    while (buffer->length + n >= buffer->capacity) {
        if (buffer->capacity > ARG_BUFFER_GROW_LIMIT) {
            zqLog("vexlo - ERROR in pushStr: ARG_MAXLEN exceeded! (%s)\n", zqCurrentFileName());
            return -1;
        }
        int32_t size = buffer->capacity + ARG_BUFFER_STEP;
        char *grown = static_cast<char *>(zqRealloc(buffer->text, static_cast<size_t>(size)));
        // Tested before it replaces buffer->text, so a failed growth leaves text, capacity and
        // length as they were.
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

void putoutBytes(const char *data, size_t len, int32_t direct) {
    if (direct) {
        // skipOutput holds back page output alone; collected bytes are appended regardless.
        if (!inpr->skipOutput && len > 0) zqWriteOut(data, len);
    } else {
        pushBytes(&inpr->argBuffer, data, len);
    }
}

int32_t putoutNumber(int32_t value, int32_t direct) {
    // The longest value, "-2147483648", takes 11 characters and a NUL, so n is never a truncated
    // length.
    char text[16];
    int n = snprintf(text, sizeof text, "%d", value);
    putoutBytes(text, static_cast<size_t>(n), direct);
    return 0;
}

int32_t expandArg(Arg *, uint32_t, int32_t) { return -1; }
int32_t lookupVar(const char *, uint32_t, int32_t) { return -1; }
int32_t lookupArray(const char *, int32_t, uint32_t, int32_t) { return -1; }
int32_t lookupNumvar(const char *, uint32_t, int32_t) { return -1; }
