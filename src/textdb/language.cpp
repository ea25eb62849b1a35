// SPDX-License-Identifier: MIT
// The current databases: which one htmlDB holds, and the lookup with the
// fallback database behind it.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "textdb/textdb.h"

TextDb htmlDB;
TextDb htmlFallbackDB;

static const char DEFAULT_DB_PATH[] = "/var/htmltext.db";
static const char FALLBACK_DB_PATH[] = "/etc/htmltext.db";

#define LANG_PATH_SIZE 128

int32_t zqSelectLanguage(const char *lang) {
    char path[TEXTDB_PATH_MAX];
    size_t length = lang ? strlen(lang) : 0;
    if (length == 0) {
        zqRootPath(path, sizeof path, DEFAULT_DB_PATH);
    } else if (length == 2) {
        // The fixed path is formatted into 128 bytes; the root prefix goes in
        // front of it afterwards, so a long prefix cannot cut it.
        static const char head[] = "/etc/htmltext_", tail[] = ".db";
        char fixed[LANG_PATH_SIZE];
        static_assert(sizeof head + 2 + sizeof tail <= sizeof fixed, "a code's path fits");
        memcpy(fixed, head, sizeof head - 1);
        memcpy(fixed + sizeof head - 1, lang, 2);
        memcpy(fixed + sizeof head + 1, tail, sizeof tail);
        zqRootPath(path, sizeof path, fixed);
    } else {
        zqLog(MSG_LANGUAGE_INVALID, lang);
        return -1;
    }

    static_assert(PATH_MAX <= TEXTDB_PATH_MAX, "realpath writes up to PATH_MAX bytes");
    char resolved[TEXTDB_PATH_MAX];
    if (!realpath(path, resolved)) {
        zqLog(MSG_LANGUAGE_NO_LINK, path);
        return -1;
    }
    // Already current (also when another code or the default link resolves to
    // the same file): nothing changes, not even the recorded code.
    if (htmlDB.tree && strncmp(resolved, htmlDB.path, TEXTDB_PATH_MAX) == 0) return 0;

    // Load first, release second: a failed load leaves the current texts.
    const uint8_t *tree;
    size_t size;
    int32_t fd = loadMmapTree(resolved, &tree, &size);
    if (fd < 0) {
        zqLog(MSG_LANGUAGE_NO_DATABASE, resolved,
              lang ? lang : "*default*");
        return -1;
    }
    unloadMmapTree(htmlDB.fd, &htmlDB.tree, htmlDB.size);
    htmlDB.tree = tree;
    htmlDB.size = size;
    htmlDB.fd = fd;
    memset(htmlDB.lang, 0, sizeof htmlDB.lang);
    if (length == 2) memcpy(htmlDB.lang, lang, 2);
    memcpy(htmlDB.path, resolved, strlen(resolved) + 1);
    return 0;
}

const char *lookupDBField(const char *key) {
    if (!key) return nullptr;
    return lookupDBFieldOfLength(key, strlen(key));
}

const char *lookupDBFieldOfLength(const char *key, size_t keyLength) {
    if (!key) return nullptr;
    if (!htmlDB.tree) zqSelectLanguage(nullptr);
    // Outside a run there is no walk to resume.
    const char *text = inpr ? findMmapVarResuming(&inpr->textSearch, htmlDB.tree, htmlDB.size, key, keyLength)
                            : findMmapVar(htmlDB.tree, htmlDB.size, key, nullptr);
    if (text) return text;
    return lookupDBFallback(key);
}

const char *lookupDBFallback(const char *key) {
    if (!htmlFallbackDB.tree) {
        char path[TEXTDB_PATH_MAX];
        zqRootPath(path, sizeof path, FALLBACK_DB_PATH);
        int32_t fd = loadMmapTree(path, &htmlFallbackDB.tree, &htmlFallbackDB.size);
        if (fd < 0) {
            zqLog(MSG_FALLBACK_FAILED, path);
            return nullptr;
        }
        htmlFallbackDB.fd = fd;
        zqLog(MSG_FALLBACK_OPENED, path);
    }
    zqLog(MSG_TEXT_FIELD_FALLBACK, key);
    return findMmapVar(htmlFallbackDB.tree, htmlFallbackDB.size, key, nullptr);
}
