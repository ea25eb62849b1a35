// Request variables handed over by the host, and the exported setters.
#include <string.h>

#include "vars/vars.h"
#include "interface/interp.h"

int32_t insertLocalVar(RequestVar **list, const char *name, const char *value) {
    if (!list || !name || !*name || !value) return -1;
    RequestVar *var = static_cast<RequestVar *>(zqCalloc(1, sizeof *var));
    if (!var) return -2;
    var->name = zqStrdup(name);
    var->value = var->name ? zqStrdup(value) : nullptr;
    if (!var->value) {
        zqFree(var->name);
        zqFree(var);
        return -2;
    }
    // In front, so the newest setting of a name hides the older ones.
    var->next = *list;
    *list = var;
    return 0;
}

const char *findLocalVar(RequestVar *list, const char *name) {
    if (!name) return nullptr;
    for (RequestVar *var = list; var; var = var->next)
        if (var->name[0] == name[0] && strcmp(var->name, name) == 0) return var->value;
    return nullptr;
}

void destroyLocalVarList(RequestVar **list) {
    if (!list) return;
    RequestVar *var = *list;
    while (var) {
        RequestVar *next = var->next;
        zqFree(var->name);
        zqFree(var->value);
        zqFree(var);
        var = next;
    }
    *list = nullptr;
}

// The index runs from behind the "[" to the first "]" or the end.
static size_t indexLength(const char *index) {
    const char *close = strchr(index, ']');
    return close ? static_cast<size_t>(close - index) : strlen(index);
}

// "a[-]" and "a[+]" would name the array's bookkeeping entries.
static bool namesBookkeeping(const char *bracket) {
    return bracket && (bracket[1] == '-' || bracket[1] == '+') && indexLength(bracket + 1) == 1;
}

// "lst[2]" is index 2 of the array "lst[": the array name runs to the first
// "[", the index to the first "]" behind it; the rest is ignored.
static VarNode *storeArrayEntry(ZQ_Interpreter *interp, const char *name, const char *bracket, const char *value) {
    size_t nameLen = static_cast<size_t>(bracket - name) + 1;
    const char *index = bracket + 1;
    size_t indexLen = indexLength(index);
    char *copy = static_cast<char *>(zqMalloc(nameLen + indexLen + 2));
    if (!copy) return nullptr;
    memcpy(copy, name, nameLen);
    copy[nameLen] = '\0';
    memcpy(copy + nameLen + 1, index, indexLen);
    copy[nameLen + 1 + indexLen] = '\0';
    VarNode *entry = insertArray(&interp->varTree, copy, copy + nameLen + 1, value, 1);
    zqFree(copy);
    return entry;
}

extern "C" ZQ_EXPORT int32_t ZQ_Interpreter_SetVariable(ZQ_Interpreter *interp, const char *name, const char *value) {
    if (!interp) {
        if (inpr) zqLog("vexlo - ERROR in %s: no valid interpreter-struct!\n", __func__);
        return -1;
    }
    if (!name || !value) return -1;
    const char *bracket = strchr(name, '[');
    if (namesBookkeeping(bracket)) return -1;
    // Request values may hold passwords: the log gets a mask that says nothing
    // about them.
    zqLog("vexlo - CGI-Variable set: %s=***!\n", name);
    if (strcmp(name, "lang") == 0) ZQ_Interpreter_SetLanguage(value);

    if (!bracket) {
        int32_t result = insertLocalVar(&interp->requestVars, name, value);
        if (result < 0) zqLog("vexlo - ERROR in %s: NO MEMORY!\n", __func__);
        return result;
    }
    if (storeArrayEntry(interp, name, bracket, value)) return 0;
    if (inpr) zqLog("vexlo - ERROR in %s: NO MEMORY!\n", __func__);
    return -1;
}

extern "C" ZQ_EXPORT int32_t ZQ_Interpreter_ClearVariables(ZQ_Interpreter *interp) {
    if (!interp) {
        zqLog("vexlo - ERROR in %s: no valid interpreter-struct!\n", __func__);
        return -1;
    }
    // Array entries set by the host live in the variable tree and stay.
    destroyLocalVarList(&interp->requestVars);
    return 0;
}
