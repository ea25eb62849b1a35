// SPDX-License-Identifier: MIT
// The include stack: one read-only mapping per template file being read.
#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "source/source.h"

static void logMapFailure(const char *path, int err) {
    zqLog(MSG_MAP_FAILED, path, strerror(err));
}

/* Maps the whole file behind fd. The size is the descriptor's own, so a
 * host may open any file for a name; anything but a regular file is refused.
 * Returns null on failure with *err set. */
static const char *mapTemplate(int32_t fd, size_t *size, int *err) {
    struct stat info;
    if (fstat(fd, &info) != 0) {
        *err = errno;
        return nullptr;
    }
    // What mmap itself reports for a directory or a pipe.
    if (!S_ISREG(info.st_mode)) {
        *err = ENODEV;
        return nullptr;
    }
    if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > SIZE_MAX) {
        *err = EOVERFLOW;
        return nullptr;
    }
    *size = static_cast<size_t>(info.st_size);
    void *base = mmap(nullptr, *size, PROT_READ, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        *err = errno;
        return nullptr;
    }
    return static_cast<const char *>(base);
}

/* The scanner buffer of an included file is kept when the file ends, for
 * the next include at that depth: a page includes its header and footer on
 * every request, and each new buffer is a 16 KB allocation. Process-wide,
 * like the scanner's other buffers: they outlive runs and records. */
struct yy_buffer_state *zqSpareBuffers[MAX_INCLUDE_LEVELS];

static struct yy_buffer_state *levelBuffer(int32_t depth) {
    struct yy_buffer_state *b = zqSpareBuffers[depth];
    if (!b) return vexlo__create_buffer(nullptr, SCANNER_BUFFER_SIZE);
    zqSpareBuffers[depth] = nullptr;
    vexlo__flush_buffer(b);
    return b;
}


/* Releases the mapping, descriptor and name of one level. */
static void closeLevel(IncludeLevel *level) {
    if (level->base) munmap(const_cast<char *>(level->base), static_cast<size_t>(level->last - level->base + 1));
    if (level->fd >= 0) close(level->fd);
    zqFree(level->fileName);
    level->fd = -1;
    level->base = level->pos = level->last = nullptr;
    level->fileName = nullptr;
}

int32_t doInclude(const char *path) {
    ZQ_ALLOC_SCOPE("doInclude");
    if (!path) {
        zqLog(MSG_INCLUDE_NO_PATH, zqCurrentFileName());
        return -1;
    }
    if (inpr->includeDepth > MAX_INCLUDE_DEPTH) {
        zqLog(MSG_MAX_INCLUDE_DEPTH, path,
              zqCurrentFileName());
        return -2;
    }
    int32_t depth = inpr->includeDepth + 1;
    IncludeLevel *level = &inpr->includes[depth];
    zqFlushOut();
    int32_t fd = inpr->callbacks->openTemplate(inpr, path);
    if (fd == -1) return -1;

    size_t size = 0;
    int err = 0;
    const char *base = mapTemplate(fd, &size, &err);
    if (!base) {
        logMapFailure(path, err);
        close(fd);
        return -1;
    }
    level->fd = fd;
    level->base = base;
    level->pos = base;
    level->last = base + size - 1;
    level->endSent = 0;
    // Only an included file's byte order mark is dropped; the main template's
    // reaches the page.
    const bool mark = depth > 0 && size >= 3 && memcmp(base, "\xEF\xBB\xBF", 3) == 0;
    if (mark) level->pos = base + 3;
    inpr->textMode = (strstr(path, ".htm") || strstr(path, ".frm")) ? 0u : uint32_t{TEXTMODE_NOT_HTML};
    inpr->includeDepth = depth;
    zqResetLevelInput(depth);

    if (depth > 0) {
        IncludeLevel *outer = &inpr->includes[depth - 1];
        outer->scanBuffer = zqScannerCurrentBuffer();
        vexlo__switch_to_buffer(levelBuffer(depth));
        outer->lineNo = vexlo_lineno;
        outer->column = inpr->scan.column;
    }
    vexlo_lineno = 1;
    inpr->scan.column = mark ? 4 : 1;
    level->fileName = zqStrdup(path);
    return 1;
}

/* Returns to the level below the current one, restoring its buffer and line. */
static void popScanner(void) {
    struct yy_buffer_state *ended = zqScannerCurrentBuffer();
    if (zqSpareBuffers[inpr->includeDepth]) vexlo__delete_buffer(ended);
    else zqSpareBuffers[inpr->includeDepth] = ended;
    inpr->includeDepth -= 1;
    IncludeLevel *outer = &inpr->includes[inpr->includeDepth];
    vexlo__switch_to_buffer(static_cast<struct yy_buffer_state *>(outer->scanBuffer));
    outer->scanBuffer = nullptr;
    vexlo_lineno = outer->lineNo;
    inpr->scan.column = outer->column;
}

int32_t doExclude(void) {
    if (!inpr || inpr->includeDepth < 0) return 0;
    IncludeLevel *level = &inpr->includes[inpr->includeDepth];
    if (inpr->includeDepth == 0) {
        // The name stays for a parse that is abandoned at the end of input;
        // zqCloseAllIncludes frees it.
        char *name = level->fileName;
        level->fileName = nullptr;
        closeLevel(level);
        level->fileName = name;
        return 0;
    }
    closeLevel(level);
    popScanner();
    return 1;
}

void zqCloseAllIncludes(void) {
    if (!inpr) return;
    while (inpr->includeDepth >= 0) {
        closeLevel(&inpr->includes[inpr->includeDepth]);
        if (inpr->includeDepth == 0) break;
        popScanner();
    }
    inpr->includeDepth = -1;
}
