/* SPDX-License-Identifier: MIT */
/* Text database images for the C player: the same image the database
 * compiler writes (tools/zqtextdb/dbformat.h describes the layout), built
 * without the C++ runtime. */
#ifndef ZQ_CPLAYER_DBIMAGE_H
#define ZQ_CPLAYER_DBIMAGE_H

#include <stddef.h>

typedef struct DbEntry {
    const char *key;
    size_t keyLength;
    const char *text;
    size_t textLength;
} DbEntry;

/* Builds the image of count entries, which it sorts in place. Returns 0 with
 * a malloc'ed image in *image and its length in *size; -1 with a message in
 * error for a duplicate key, a NUL byte in a key or text, or a database
 * beyond the format's limits. */
int dbBuildImage(DbEntry *entries, size_t count, char **image, size_t *size, char *error, size_t errorSize);

#endif
