// Placeholder text database.
#include "textdb/textdb.h"
#include "zqinterpreter.h"

TextDb htmlDB;
TextDb htmlFallbackDB;

int32_t loadMmapTree(const char *, const uint8_t **tree, size_t *size) { *tree = nullptr; *size = 0; return -1; }
void unloadMmapTree(const char *, int32_t, const uint8_t **tree, size_t) { *tree = nullptr; }
const char *findMmapVar(const uint8_t *, size_t, const char *, int32_t *) { return nullptr; }
const char *lookupDBField(const char *) { return nullptr; }
extern "C" ZQ_EXPORT int32_t ZQ_Interpreter_SetLanguage(const char *) { return -1; }
extern "C" ZQ_EXPORT const char *ZQ_Interpreter_LookupDBField(const char *key) { return lookupDBField(key); }
