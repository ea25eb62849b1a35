// SPDX-License-Identifier: MIT
// The process-wide log, the tooltip mode and small shared services.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/times.h>
#include <unistd.h>

#include "base/page.h"

int32_t logfileFd = -1;
char *logfileBuf = nullptr;

// Process-wide, as the kernel command line it holds.
static char cmdlineBuf[1024];

#ifdef ZQ_TEST_HOOKS
uint64_t zqLogMaxBytes = ZQ_LOG_MAX_BYTES;
#endif
// Where the open log lies and where its older generation goes: the log is
// the process's, open from one Create to the next Destroy of any record.
static struct {
    char current[4096];
    char old[4096];
} logPaths;

char *zqStrdup(const char *text) {
    size_t n = strlen(text) + 1;
    char *copy = static_cast<char *>(zqMalloc(n));
    if (copy) memcpy(copy, text, n);
    return copy;
}

// As snprintf's "%s%s" would, cut to size, without its cost on every open.
const char *zqRootPath(char *buf, size_t size, const char *fixedPath) {
    if (size == 0) return buf;
    size_t used = 0;
    const char *const parts[2] = {zqRootPrefix, fixedPath};
    for (const char *part : parts) {
        size_t n = strlen(part);
        if (n > size - 1 - used) n = size - 1 - used;
        memcpy(buf + used, part, n);
        used += n;
    }
    buf[used] = '\0';
    return buf;
}

namespace {

// A message being built in logfileBuf; what does not fit is cut.
struct LogLine {
    char *text;
    size_t length;
};

constexpr size_t logRoom = ZQ_LOG_BUF_SIZE - 1;

void addBytes(LogLine *line, const char *data, size_t n) {
    if (n > logRoom - line->length) n = logRoom - line->length;
    memcpy(line->text + line->length, data, n);
    line->length += n;
}

// A value may come from a request: its control bytes are written as escapes,
// so that it cannot end the message's line or forge another.
void addValue(LogLine *line, const char *value, size_t limit) {
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < limit && value[i] && line->length < logRoom; ++i) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        if (c >= 0x20 && c != 0x7F) {
            line->text[line->length++] = static_cast<char>(c);
            continue;
        }
        char escaped[4] = {'\\', 0, 0, 0};
        size_t n = 2;
        if (c == '\n') escaped[1] = 'n';
        else if (c == '\r') escaped[1] = 'r';
        else if (c == '\t') escaped[1] = 't';
        else {
            escaped[1] = 'x';
            escaped[2] = hex[c >> 4];
            escaped[3] = hex[c & 15];
            n = 4;
        }
        addBytes(line, escaped, n);
    }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

// A record lock of the whole file, held by this process only: forked
// processes share the open file, but not these locks.
static int lockLog(short type) {
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    int r;
    do r = fcntl(logfileFd, F_SETLKW, &lock);
    while (r < 0 && errno == EINTR);
    return r;
}

// Puts the file now at the log's path under logfileFd, keeping its number.
static bool reopenLog(void) {
    int fd = open(logPaths.current, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    if (fd != logfileFd) {
        int moved = dup3(fd, logfileFd, O_CLOEXEC);
        close(fd);
        if (moved < 0) return false;
    }
    return true;
}

// Appends the message of length n in logfileBuf to the file at the log's
// path, which the message may not take past the bound: the file is first
// renamed to the older generation (replacing it) and a new one started.
// Every process writing the log checks, renames and writes under the lock
// of the file at the path, so no message goes to a file another process
// renamed away, and none is split or lost by the switch. A message the file
// cannot take, because it cannot be renamed or reopened, is dropped: the
// bound holds.
static void writeBounded(size_t n) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (lockLog(F_WRLCK) != 0) return;
        struct stat open_, named;
        if (fstat(logfileFd, &open_) != 0) {
            lockLog(F_UNLCK);
            return;
        }
        bool current = stat(logPaths.current, &named) == 0 && named.st_ino == open_.st_ino && named.st_dev == open_.st_dev;
        uint64_t size = static_cast<uint64_t>(open_.st_size);
        if (current && (size == 0 || size + n <= zqLogMaxBytes)) {
            ssize_t ignored = write(logfileFd, logfileBuf, n);
            (void)ignored;
            lockLog(F_UNLCK);
            return;
        }
        bool renamed = current && rename(logPaths.current, logPaths.old) == 0;
        lockLog(F_UNLCK);
        if (current && !renamed) return;
        if (!reopenLog()) return;
    }
}

// The conversions of the library's messages: %s (with a precision) and the
// integer ones with the length modifiers l, ll and z.
void zqLog(const char *format, ...) {
    if (!logfileBuf || logfileFd < 0) return;
    LogLine line = {logfileBuf, 0};
    va_list ap;
    va_start(ap, format);
    const char *f = format;
    while (*f && line.length < logRoom) {
        if (*f != '%') {
            const char *plain = f;
            while (*f && *f != '%') ++f;
            addBytes(&line, plain, static_cast<size_t>(f - plain));
            continue;
        }
        const char *directive = f++;
        while (*f == '-' || *f == '+' || *f == ' ' || *f == '#' || *f == '0') ++f;
        while (isDigit(*f)) ++f;
        size_t limit = SIZE_MAX;
        if (*f == '.') {
            limit = 0;
            for (++f; isDigit(*f); ++f) limit = limit * 10 + static_cast<size_t>(*f - '0');
        }
        int longs = 0;
        bool sized = false;
        for (; *f == 'l' || *f == 'h' || *f == 'z'; ++f) {
            if (*f == 'l') ++longs;
            if (*f == 'z') sized = true;
        }
        char conversion = *f;
        if (!conversion) break;
        ++f;
        char piece[32];
        char out[48];
        size_t directiveLength = static_cast<size_t>(f - directive);
        if (conversion == '%') {
            addBytes(&line, "%", 1);
            continue;
        }
        if (conversion == 's') {
            const char *value = va_arg(ap, const char *);
            addValue(&line, value ? value : "(null)", limit);
            continue;
        }
        if (directiveLength >= sizeof piece) break;
        memcpy(piece, directive, directiveLength);
        piece[directiveLength] = '\0';
        // piece is one conversion cut from the caller's format, which the
        // compiler has checked against its arguments.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        int n = -1;
        bool isSigned = conversion == 'd' || conversion == 'i';
        if (conversion == 'c')
            n = snprintf(out, sizeof out, piece, va_arg(ap, int));
        else if (sized)
            n = isSigned ? snprintf(out, sizeof out, piece, va_arg(ap, ssize_t))
                         : snprintf(out, sizeof out, piece, va_arg(ap, size_t));
        else if (longs >= 2)
            n = isSigned ? snprintf(out, sizeof out, piece, va_arg(ap, long long))
                         : snprintf(out, sizeof out, piece, va_arg(ap, unsigned long long));
        else if (longs == 1)
            n = isSigned ? snprintf(out, sizeof out, piece, va_arg(ap, long))
                         : snprintf(out, sizeof out, piece, va_arg(ap, unsigned long));
        else
            n = isSigned ? snprintf(out, sizeof out, piece, va_arg(ap, int))
                         : snprintf(out, sizeof out, piece, va_arg(ap, unsigned int));
#pragma GCC diagnostic pop
        if (n < 0) break;
        addBytes(&line, out, static_cast<size_t>(n) < sizeof out ? static_cast<size_t>(n) : sizeof out - 1);
    }
    va_end(ap);
    // A host may hand the log's own descriptor to Run as the page's.
    if (inpr && inpr->outputFd == logfileFd) zqFlushOut();
    if (zqLogMaxBytes == 0) {
        ssize_t ignored = write(logfileFd, logfileBuf, line.length);
        (void)ignored;
        return;
    }
    writeBounded(line.length);
}

int32_t getTooltipVar(void) {
    char path[4096];
    int fd = open(zqRootPath(path, sizeof path, "/proc/cmdline"), O_RDONLY);
    if (fd >= 0) {
        ssize_t got = read(fd, cmdlineBuf, sizeof cmdlineBuf - 1);
        char *value = nullptr;
        if (got > 0) {
            cmdlineBuf[got] = '\0';
            char *key = strstr(cmdlineBuf, "tooltip=");
            if (key) {
                value = key + 8;
                if (*value) value[1] = '\0';
            }
        }
        close(fd);
        if (got > 0 && value) {
            int mode = atoi(value);
            if (mode >= 0 && mode <= 2) return mode;
            zqLog(MSG_TOOLTIPS_ILLEGAL, value);
            return 0;
        }
    }
    zqLog(MSG_TOOLTIPS_NOT_SET);
    return -1;
}

void zqOpenLog(int32_t tooltipMode) {
    ZQ_ALLOC_SCOPE("zqOpenLog");
    // A second interpreter shares the log that is already open.
    if (!logfileBuf || logfileFd < 0) {
        if (logfileFd < 0) {
            zqRootPath(logPaths.current, sizeof logPaths.current, "/var/log/vexlo_interpreter.log");
            zqRootPath(logPaths.old, sizeof logPaths.old, "/var/log/vexlo_interpreter.log.1");
            logfileFd = open(logPaths.current, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        }
        if (!logfileBuf) logfileBuf = static_cast<char *>(zqMalloc(ZQ_LOG_BUF_SIZE));
    }
    zqLog(MSG_TOOLTIPS_SET, tooltipMode);
}

void zqCloseLog(void) {
    // A log whose buffer could not be had still holds its descriptor.
    if (logfileFd >= 0) close(logfileFd);
    zqFree(logfileBuf);
    logfileFd = -1;
    logfileBuf = nullptr;
}

const char *zqCurrentFileName(void) {
    if (!inpr || inpr->includeDepth < 0 || inpr->includeDepth >= MAX_INCLUDE_LEVELS) return "";
    const char *name = inpr->includes[inpr->includeDepth].fileName;
    return name ? name : "";
}

uint32_t zqTimes(uint32_t *user, uint32_t *system, uint32_t *childUser, uint32_t *childSystem) {
    struct tms t;
    clock_t clock = times(&t);
    *user = static_cast<uint32_t>(t.tms_utime);
    *system = static_cast<uint32_t>(t.tms_stime);
    *childUser = static_cast<uint32_t>(t.tms_cutime);
    *childSystem = static_cast<uint32_t>(t.tms_cstime);
    return static_cast<uint32_t>(clock);
}
