/* Escaping of inserted values, base64 and the error commands. */
#ifndef ZQ_EXEC_OUTPUT_H
#define ZQ_EXEC_OUTPUT_H

#include "base/interp.h"

ZQ_BEGIN_DECLS

int32_t escapeToHtml(const char *text, int32_t direct);
int32_t escapeToJs(const char *text, int32_t direct);
/* A stored value (never null) with the escaping the command's flags ask for. */
int32_t outputValue(const char *value, uint32_t flags, int32_t direct);
void doBase64(const char *path);
int32_t doError(uint32_t id, QueryRow **list);

ZQ_END_DECLS

#endif
