/* Memory-mapped text databases and language selection. */
#ifndef ZQ_TEXTDB_H
#define ZQ_TEXTDB_H

#include "interface/common.h"

#define TEXTDB_PATH_MAX 4096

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

/* Returns the open descriptor and stores the node array in *tree and the
 * mapped size in *size; -1 and null on failure. */
int32_t loadMmapTree(const char *path, const uint8_t **tree, size_t *size);
void unloadMmapTree(const char *path, int32_t fd, const uint8_t **tree, size_t size);
const char *findMmapVar(const uint8_t *tree, size_t size, const char *key, int32_t *flag);
const char *lookupDBField(const char *key);

ZQ_END_DECLS

#endif
