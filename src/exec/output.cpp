// Placeholder escaping, base64 and error commands.
#include "exec/exec.h"

int32_t escapeByTable(const char *text, int32_t, const char *const *) { return text ? 0 : -1; }
int32_t escapeToHtml(const char *text, int32_t direct) { return escapeByTable(text, direct, nullptr); }
int32_t escapeToJs(const char *text, int32_t direct) { return escapeByTable(text, direct, nullptr); }
void doBase64(const char *) {}
int32_t doError(uint32_t, QueryRow **list) { *list = nullptr; return 0; }
