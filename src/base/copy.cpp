// SPDX-License-Identifier: MIT
// The copy of longer pieces, kept out of line so that the short copies stay
// small where they are inlined.
#include "base/copy.h"

void zqCopyLong(char *to, const char *from, size_t len) { memcpy(to, from, len); }
