// Building and releasing command trees.
#include "tree/cmdtree.h"

Cmd *createCmd(uint32_t id, void *param, Arg *arg1, Arg *arg2, Arg *arg3, Arg *arg4) {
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
    for (int i = linked + 1; i < 4; ++i) destroyArg(&args[i]);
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

Arg *addArgElem(Arg *arg, uint32_t kind, void *value) {
    Arg *result = arg;
    if (!result) result = static_cast<Arg *>(zqCalloc(1, sizeof *result));
    ArgElem *elem = result ? static_cast<ArgElem *>(zqCalloc(1, sizeof *elem)) : nullptr;
    if (!elem) {
        zqLog(MSG_ARG_ELEM_NO_MEMORY, zqCurrentFileName());
        if (result != arg) zqFree(result);
        destroyArg(&arg);
        releaseValue(kind, value);
        return nullptr;
    }
    elem->kind = kind;
    if (kind == ELEM_TEXT && value) elem->length = static_cast<uint32_t>(strlen(static_cast<const char *>(value)));
    elem->value = value;
    elem->next = result->elems;
    result->elems = elem;
    return result;
}

void destroyArg(Arg **slot) {
    Arg *arg = *slot;
    if (!arg) return;
    ArgElem *elem = arg->elems;
    while (elem) {
        ArgElem *next = elem->next;
        releaseValue(elem->kind, elem->value);
        zqFree(elem);
        elem = next;
    }
    zqFree(arg);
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
    zqFree(cmd->param);
    zqFree(cmd);
}
