/* SPDX-License-Identifier: MIT */
/* Loaded with LD_PRELOAD into a host program under test, it takes away
   what an old kernel or a small C library lacks. ZQTEST_FAIL lists what
   fails (comma separated):
     getrandom  getrandom(2) fails with ENOSYS (a kernel older than 3.17)
     urandom    /dev/urandom cannot be opened
     memfd      memfd_create(2) fails with ENOSYS
     yescrypt   crypt_r knows no "$y$" hash, as musl's and uClibc-ng's
   and, with ZQTEST_COUNT naming a file, each call of crypt_r appends one
   byte to it: the password checks a test's requests ran.
*/
#define _GNU_SOURCE
#include <crypt.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static int failing(const char *what) {
    const char *list = getenv("ZQTEST_FAIL");
    size_t n = strlen(what);
    for (const char *p = list; p && *p;) {
        const char *end = strchr(p, ',');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        if (len == n && !strncmp(p, what, n)) return 1;
        p = end ? end + 1 : p + len;
    }
    return 0;
}

static int urandom(const char *path) { return path && !strcmp(path, "/dev/urandom") && failing("urandom"); }

ssize_t getrandom(void *buf, size_t n, unsigned flags) {
    if (failing("getrandom")) {
        errno = ENOSYS;
        return -1;
    }
    ssize_t (*real)(void *, size_t, unsigned) = (ssize_t(*)(void *, size_t, unsigned))dlsym(RTLD_NEXT, "getrandom");
    return real(buf, n, flags);
}

/* By their symbol names: the headers may rename open to open64. */
#define OPEN(name)                                                                                        \
    int zq_##name(const char *path, int flags, ...) __asm__(#name);                                       \
    int zq_##name(const char *path, int flags, ...) {                                                     \
        mode_t mode = 0;                                                                                  \
        if (flags & (O_CREAT | O_TMPFILE)) {                                                              \
            va_list ap;                                                                                   \
            va_start(ap, flags);                                                                          \
            mode = va_arg(ap, mode_t);                                                                    \
            va_end(ap);                                                                                   \
        }                                                                                                 \
        if (urandom(path)) {                                                                              \
            errno = ENOENT;                                                                               \
            return -1;                                                                                    \
        }                                                                                                 \
        int (*real)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, #name);   \
        return real(path, flags, mode);                                                                   \
    }
OPEN(open)
OPEN(open64)

int memfd_create(const char *name, unsigned flags) {
    if (failing("memfd")) {
        errno = ENOSYS;
        return -1;
    }
    int (*real)(const char *, unsigned) = (int (*)(const char *, unsigned))dlsym(RTLD_NEXT, "memfd_create");
    return real(name, flags);
}

char *crypt_r(const char *key, const char *setting, struct crypt_data *data) {
    const char *count = getenv("ZQTEST_COUNT");
    if (count && *count) {
        int (*real_open)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
        int fd = real_open(count, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ssize_t ignored = write(fd, "c", 1);
            (void)ignored;
            close(fd);
        }
    }
    if (failing("yescrypt") && setting && !strncmp(setting, "$y$", 3)) {
        errno = EINVAL;
        strcpy((char *)data, "*0");
        return (char *)data;
    }
    char *(*real)(const char *, const char *, struct crypt_data *) =
        (char *(*)(const char *, const char *, struct crypt_data *))dlsym(RTLD_NEXT, "crypt_r");
    return real(key, setting, data);
}
