// SPDX-License-Identifier: MIT
/* Template variables (a radix tree) and request variables (a list). */
#ifndef ZQ_VARS_H
#define ZQ_VARS_H

#include "base/common.h"

struct VarNode {
    char *label;      /* null only in the root */
    uint8_t hasValue;
    char *value;      /* null while hasValue is 0 */
    VarNode *children;
    VarNode *sibling;
};

struct RequestVar {
    char *name;
    char *value;
    RequestVar *next;
};

ZQ_BEGIN_DECLS

VarNode *lookupNode(VarNode *root, const char *name, int32_t *consumed, VarNode **parent,
                    VarNode **candidate);
VarNode *insertVar(VarNode **root, const char *name, const char *value, int32_t flags);
VarNode *insertArray(VarNode **root, const char *arrayName, const char *indexText, const char *value,
                     int32_t flags);
const char *findVar(VarNode *root, const char *name);
void destroyTree(VarNode **root);

int32_t insertLocalVar(RequestVar **list, const char *name, const char *value);
const char *findLocalVar(RequestVar *list, const char *name);
void destroyLocalVarList(RequestVar **list);

ZQ_END_DECLS

#endif
