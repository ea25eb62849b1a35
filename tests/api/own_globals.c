/* SPDX-License-Identifier: MIT */
/* A host that defines every data object the library exports under the same
 * name, as something of its own: an array of a size and content the library
 * knows nothing of. The library must go on using its own objects, and leave
 * the host's alone; the check runs when each case's process exits. */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define OWN(name) unsigned char name[64];
#define EXPORTED_DATA(X)                                                                    \
    X(bufStartIndex) X(htmlDB) X(htmlFallbackDB) X(inpr) X(logfileBuf) X(logfileFd)         \
    X(varValue) X(vexlo__flex_debug) X(vexlo_char) X(vexlo_in) X(vexlo_leng) X(vexlo_lineno) \
    X(vexlo_lloc) X(vexlo_lval) X(vexlo_nerrs) X(vexlo_out) X(vexlo_text)

EXPORTED_DATA(OWN)

#define FILL(name) memset(name, 0xA5, sizeof name);
#define CHECK(name)                                         \
    for (size_t i = 0; i < sizeof name; ++i)                \
        if (name[i] != 0xA5) _exit(3);

__attribute__((constructor)) static void fill(void) { EXPORTED_DATA(FILL) }
__attribute__((destructor)) static void check(void) { EXPORTED_DATA(CHECK) }
