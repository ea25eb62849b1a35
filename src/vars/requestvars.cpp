// SPDX-License-Identifier: MIT
// Request variables handed over by the host.
#include <string.h>

#include "vars/vars.h"

// Keeps name and value pairs in a linked list that owns copies of both strings. Inserts go to the
// head and lookups start there, so after a=1 and then a=2 a search for a gives 2; the pointer
// returned belongs to the list and dies with it.
int32_t insertLocalVar(RequestVar **list, const char *name, const char *value) {
    if (!list || !name || !*name || !value) return -1;
    RequestVar *var = static_cast<RequestVar *>(zqCalloc(1, sizeof *var));
    if (!var) return -2;
    var->name = zqStrdup(name);
    // A failed name copy leaves value null too, so one test catches both failures before the list
    // is touched.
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
    // The first-byte test spares a strcmp call for names that differ at once.
    for (RequestVar *var = list; var; var = var->next)
        if (var->name[0] == name[0] && strcmp(var->name, name) == 0) return var->value;
    return nullptr;
}

void destroyLocalVarList(RequestVar **list) {
    if (!list) return;
    RequestVar *var = *list;
    while (var) {
        // Read before the node that holds it is freed.
        RequestVar *next = var->next;
        zqFree(var->name);
        zqFree(var->value);
        zqFree(var);
        var = next;
    }
    *list = nullptr;
}
