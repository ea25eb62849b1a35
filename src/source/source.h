/* Include stack, scanner input with text fields, and scanner control. */
#ifndef ZQ_SOURCE_H
#define ZQ_SOURCE_H

#include "interface/interp.h"

#define SCANNER_BUFFER_SIZE 16384

ZQ_BEGIN_DECLS

int32_t doInclude(const char *path, int32_t recordLevel);
int32_t doExclude(void);
void readInput(char *dest, int32_t *result, int32_t max);
int32_t dataToToken(const char *text, int32_t cutAtBlank);
/* Empties the scanner: no buffered input, empty mode stack, page mode. */
void zqScannerReset(void);

ZQ_END_DECLS

ZQ_BEGIN_DECLS
/* Pops every include level still open after a parse that ended early,
 * without resuming suspended commands. */
void zqCloseAllIncludes(void);
ZQ_END_DECLS

#endif
