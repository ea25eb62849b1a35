// Placeholder variable store.
#include "vars/vars.h"
#include "interface/interp.h"

VarNode *lookupNode(VarNode *, const char *, int32_t *consumed, VarNode **parent, VarNode **candidate) {
    *consumed = 0; *parent = nullptr; *candidate = nullptr; return nullptr;
}
VarNode *insertVar(VarNode **, const char *, const char *, int32_t) { return nullptr; }
VarNode *insertArray(VarNode **, const char *, const char *, const char *, int32_t) { return nullptr; }
const char *findVar(VarNode *, const char *) { return nullptr; }
void destroyTree(VarNode **root) { *root = nullptr; }
int32_t insertLocalVar(RequestVar **, const char *, const char *) { return -1; }
const char *findLocalVar(RequestVar *, const char *) { return nullptr; }
void destroyLocalVarList(RequestVar **list) { *list = nullptr; }
extern "C" ZQ_EXPORT int32_t ZQ_Interpreter_SetVariable(ZQ_Interpreter *, const char *, const char *) { return -1; }
extern "C" ZQ_EXPORT int32_t ZQ_Interpreter_ClearVariables(ZQ_Interpreter *interp) { return interp ? 0 : -1; }
