// SPDX-License-Identifier: MIT
/* Memory-mapped text databases and language selection. */
#ifndef ZQ_TEXTDB_H
#define ZQ_TEXTDB_H

#include "base/interp.h"

#define TEXTDB_PATH_MAX 4096
#define TEXTDB_HEADER_SIZE 16 /* skipped, never read */
#define TEXTDB_NODE_SIZE 8
/* The smallest file that is accepted: the header and the root node. */
#define TEXTDB_MIN_SIZE (TEXTDB_HEADER_SIZE + TEXTDB_NODE_SIZE)
#define TEXTDB_DECORATION_SIZE 384

/* Node words, little-endian in the file. */
#define TEXTDB_CHILD_MASK 0x000FFFFFu    /* word 0, bits 0..19 */
#define TEXTDB_DISTANCE_SHIFT 20         /* word 0, bits 20..31 */
#define TEXTDB_LABEL_MASK 0x3FFFFFFFu    /* word 1, bits 0..29 */
#define TEXTDB_MORE_SIBLINGS 0x40000000u /* word 1, bit 30 */
#define TEXTDB_NODE_FLAG 0x80000000u     /* word 1, bit 31 */

/* A little-endian word of the file at any alignment: one plain load on a
 * little-endian target, a load and a byte swap on a big-endian one. */
static inline uint32_t textdbWord(const uint8_t *p) {
    uint32_t w;
    __builtin_memcpy(&w, p, sizeof w);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap32(w);
#endif
    return w;
}

struct TextDb {
    const uint8_t *tree; /* node array inside the mapping; null when empty */
    int32_t fd;
    char path[TEXTDB_PATH_MAX];
    char lang[4];
    size_t size;         /* bytes mapped, so searches stay inside the mapping */
};

ZQ_BEGIN_DECLS

extern ZQ_EXPORT TextDb htmlDB;
extern ZQ_EXPORT TextDb htmlFallbackDB;

/* Maps the whole file read-only. Returns the open descriptor and stores the
 * node array (mapping start + 16) in *tree and the file size in *size; -1,
 * null and 0 on failure. A file shorter than TEXTDB_MIN_SIZE (no room for the
 * header and the root node) or not a regular file is refused. */
int32_t loadMmapTree(const char *path, const uint8_t **tree, size_t *size);
/* Unmaps the size bytes that start 16 bytes before *tree, closes fd and sets
 * *tree to null; nothing when *tree is null. */
void unloadMmapTree(int32_t fd, const uint8_t **tree, size_t size);
/* Searches key in the database of size bytes whose node array is at tree.
 * Returns the key's NUL-terminated text inside the mapping, or null. Reads
 * nothing outside the size bytes, also in a damaged file, where a key whose
 * path touches the damage is not found. *flag, when flag is not null and the
 * key is found, receives the node's flag bit. */
const char *findMmapVar(const uint8_t *tree, size_t size, const char *key, int32_t *flag);
/* findMmapVar for a database the library mapped itself (and unmaps with
 * unloadMmapTree), of a key of keyLength bytes before its NUL: the search
 * resumes behind the prefix the key shares with the one that path recorded
 * in the same mapping, and records its own walk there. */
const char *findMmapVarResuming(SearchPath *path, const uint8_t *tree, size_t size, const char *key,
                                size_t keyLength);
/* Makes the database of a two-letter language code current, or the default
 * one for null or ""; 0, or -1 and the current texts stay. */
int32_t zqSelectLanguage(const char *lang);
/* The lookup with the fallback database behind the current one. */
const char *lookupDBField(const char *key);
/* The same for a key of keyLength bytes before its NUL. */
const char *lookupDBFieldOfLength(const char *key, size_t keyLength);
/* The rest of that lookup for a key the current database lacks. */
const char *lookupDBFallback(const char *key);

ZQ_END_DECLS

#endif
