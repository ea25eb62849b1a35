// SPDX-License-Identifier: MIT
/* Include stack, scanner input with text fields, and scanner control. */
#ifndef ZQ_SOURCE_H
#define ZQ_SOURCE_H

#include <stdio.h>

#include "base/page.h"
#include "source/token.h"

#define SCANNER_BUFFER_SIZE 16384
#define SCANNER_READ_SIZE 8192 /* most bytes one refill asks for */
#define TEXT_KEY_MAX 128       /* key bytes looked up of a text field */
#define DECORATION_SIZE 384

ZQ_BEGIN_DECLS

/* Pushes the template at path as the next include level: 1, or -1 / -2 when
 * it cannot be read or the levels are used up. */
int32_t doInclude(const char *path);
/* Closes the current level; 1 when the scanner is back in the including
 * file, 0 when the main file ended. */
int32_t doExclude(void);
void readInput(char *dest, int32_t *result, int32_t max);
int32_t dataToToken(const char *text, int32_t cutAtBlank);
/* dataToToken of the len bytes at text. */
int32_t tokenOfLength(const char *text, size_t len);
/* The end of the text field whose "{?" is at p (the byte after its "?}"),
 * or null when none starts there; last is the last byte readable. */
const char *zqTextFieldEnd(const char *p, const char *last);
/* Empties the scanner: no buffered input, empty mode stack, page mode. */
void zqScannerReset(void);
/* After a parse: the scanner's next call initializes it again, and outside
 * a run returns end of input. */
void zqScannerPark(void);

/* The scanner's current buffer, made when it has none yet. */
struct yy_buffer_state *zqScannerCurrentBuffer(void);
/* The scanner buffers kept for later includes, one a depth. */
extern struct yy_buffer_state *zqSpareBuffers[MAX_INCLUDE_LEVELS];
/* Frees them (the checker's and the tests' variants only). */
void zqReleaseSpareBuffers(void);
/* Forgets a text field left half delivered at an include level. */
void zqResetLevelInput(int32_t level);

/* Scanner entry points and globals used by the include stack and input. */
ZQ_EXPORT int vexlo_lex(void);
ZQ_EXPORT struct yy_buffer_state *vexlo__create_buffer(FILE *file, int size);
ZQ_EXPORT void vexlo__switch_to_buffer(struct yy_buffer_state *new_buffer);
ZQ_EXPORT void vexlo__delete_buffer(struct yy_buffer_state *b);
ZQ_EXPORT void vexlo__flush_buffer(struct yy_buffer_state *b);
extern ZQ_EXPORT int vexlo_lineno;
extern ZQ_EXPORT union ZqValue vexlo_lval;
extern ZQ_EXPORT struct ZqLocation vexlo_lloc;

ZQ_END_DECLS

ZQ_BEGIN_DECLS
/* Pops every include level still open after a parse that ended early,
 * without resuming suspended commands. */
void zqCloseAllIncludes(void);
ZQ_END_DECLS

#endif
