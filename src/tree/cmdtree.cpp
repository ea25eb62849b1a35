// SPDX-License-Identifier: MIT
// Building and releasing command trees.
#include "tree/cmdtree.h"

Cmd *createCmd(uint32_t id, void *param, Arg *arg1, Arg *arg2, Arg *arg3, Arg *arg4) {
    ZQ_ALLOC_SCOPE("createCmd");
    Arg *args[4] = {arg1, arg2, arg3, arg4};
    // Arguments after the first missing one are not part of the command.
    int linked = 0;
    while (linked < 4 && args[linked]) ++linked;
    Cmd *cmd = static_cast<Cmd *>(zqCalloc(1, sizeof *cmd));
    if (!cmd) {
        zqLog(MSG_CMD_NO_MEMORY, zqCurrentFileName());
        zqFree(param);
        for (int i = 0; i < 4; ++i) destroyArg(&args[i]);
        return nullptr;
    }
    for (int i = linked + 1; i < 4; ++i)
        if (args[i]) destroyArg(&args[i]);
    cmd->id = id;
    cmd->param = param;
    cmd->firstArg = linked ? args[0] : nullptr;
    for (int i = 0; i + 1 < linked; ++i) args[i]->next = args[i + 1];
    return cmd;
}

static void releaseValue(uint32_t kind, void *value) {
    if (kind == ELEM_CMD) {
        Cmd *cmd = static_cast<Cmd *>(value);
        destroyCmd(&cmd);
    } else {
        zqFree(value);
    }
}

static void decodeNumvar(ArgElem *elem, const char *name) {
    elem->level = -1;
    if (!name || !name[0]) return;
    int32_t level, field;
    splitNumvar(name, &level, &field);
    if (level < 0 || level > 9 || field < 0 || field > 35) return;
    elem->level = static_cast<int16_t>(level);
    elem->field = static_cast<int16_t>(field);
}

static void decodeElem(ArgElem *elem, uint32_t kind, const char *text, size_t n) {
    elem->whole = -1;
    elem->level = -1;
    if (!text) return;
    if (kind == ELEM_TEXT) {
        elem->length = static_cast<uint32_t>(n);
        if (n >= 1 && n <= ELEM_WHOLE_DIGITS) {
            int32_t v = 0;
            size_t i = 0;
            for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + (text[i] - '0');
            if (i == n) elem->whole = v;
        }
        // What a number can begin with, behind blanks: digits, a sign, a
        // point, "inf" and "nan". Any other text compares as a text.
        const char *p = text;
        while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
        char c = *p;
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'i' || c == 'I' || c == 'n' ||
              c == 'N'))
            elem->whole = ELEM_WORD;
    } else if (kind == ELEM_GETARRAY) {
        elem->length = static_cast<uint32_t>(n);
    } else if (kind == ELEM_NUMVAR) {
        decodeNumvar(elem, text);
    }
}

static size_t textLength(uint32_t kind, const char *text) {
    return text && (kind == ELEM_TEXT || kind == ELEM_GETARRAY) ? strlen(text) : 0;
}

// Fills a zero-filled element and puts it in front of result's elements.
// One copy for both ways of making an element.
__attribute__((noinline)) static Arg *putInFront(Arg *result, ArgElem *elem, uint32_t kind, void *value, size_t n) {
    elem->kind = kind;
    decodeElem(elem, kind, static_cast<const char *>(value), n);
    elem->value = value;
    elem->next = result->elems;
    result->elems = elem;
    return result;
}

Arg *addArgElem(Arg *arg, uint32_t kind, void *value) {
    ZQ_ALLOC_SCOPE("addArgElem");
    Arg *result = arg;
    ArgElem *elem;
    if (!result) {
        ArgWithElem *block = static_cast<ArgWithElem *>(zqCalloc(1, sizeof *block));
        result = block ? &block->arg : nullptr;
        elem = block ? &block->last : nullptr;
    } else {
        elem = static_cast<ArgElem *>(zqCalloc(1, sizeof *elem));
    }
    if (!elem) {
        zqLog(MSG_ARG_ELEM_NO_MEMORY, zqCurrentFileName());
        destroyArg(&arg);
        releaseValue(kind, value);
        return nullptr;
    }
    return putInFront(result, elem, kind, value, textLength(kind, static_cast<const char *>(value)));
}

Arg *addTokenElem(Arg *arg, uint32_t kind, char *text) {
    if (!text) return addArgElem(arg, kind, text);
    size_t n = strlen(text);
    // The text may hold fewer bytes than its block was made for, never more.
    ArgWithElem *room = reinterpret_cast<ArgWithElem *>(text + tokenRoomAt(n));
    memset(room, 0, sizeof *room);
    room->last.inText = 1;
    return putInFront(arg ? arg : &room->arg, &room->last, kind, text, n);
}

// An element made in its text's block goes with the text.
static void releaseElem(ArgElem *elem) {
    uint32_t inText = elem->inText;
    releaseValue(elem->kind, elem->value);
    if (!inText) zqFree(elem);
}

void destroyArg(Arg **slot) {
    Arg *arg = *slot;
    if (!arg) return;
    // The last element was made with the Arg, in one block (its own or its
    // text's): the block goes last.
    ArgElem *elem = arg->elems;
    for (ArgElem *next; (next = elem->next) != nullptr; elem = next) releaseElem(elem);
    uint32_t inText = elem->inText;
    releaseValue(elem->kind, elem->value);
    if (!inText) zqFree(arg);
}

void destroyCmd(Cmd **slot) {
    Cmd *cmd = *slot;
    if (!cmd) return;
    Arg *arg = cmd->firstArg;
    while (arg) {
        Arg *next = arg->next;
        destroyArg(&arg);
        arg = next;
    }
    if (cmd->param) zqFree(cmd->param);
    if (cmd->plan) zqFree(cmd->plan);
    zqFree(cmd);
}
