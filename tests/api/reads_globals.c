/* SPDX-License-Identifier: MIT */
/* A host that reads data objects the library exports through extern
 * declarations, as an executable does through copies of them in its own
 * image: it sees the library's values after each call and inside its
 * callbacks. Runs in a scratch directory of its own; exits 1 on the first
 * difference. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zqinterpreter.h"

extern ZQ_Interpreter *inpr;
extern int32_t logfileFd;
extern char *logfileBuf;
extern int vexlo_lineno;

static int failures;
static ZQ_Interpreter *created;

#define EXPECT(what)                                                   \
    do {                                                               \
        if (!(what)) {                                                 \
            fprintf(stderr, "line %d: %s does not hold\n", __LINE__, #what); \
            ++failures;                                                \
        }                                                              \
    } while (0)

static void writeText(const char *path, const char *text) {
    FILE *f = fopen(path, "w");
    if (!f || fputs(text, f) < 0 || fclose(f) != 0) {
        perror(path);
        exit(2);
    }
}

static int32_t openTemplate(ZQ_Interpreter *interp, const char *path) {
    EXPECT(inpr == interp);
    return open(path, O_RDONLY);
}

static int32_t query(ZQ_Interpreter *interp, int32_t mode, const char *name, QueryRow **list, int32_t *handover) {
    (void)mode;
    (void)name;
    (void)list;
    (void)handover;
    EXPECT(inpr == interp && interp == created);
    /* The query stands on the template's third line. */
    EXPECT(vexlo_lineno == 3);
    EXPECT(logfileFd >= 0 && logfileBuf != NULL);
    return 0;
}

static int32_t noError(ZQ_Interpreter *interp, const char **message) {
    (void)interp;
    (void)message;
    return 0;
}

int main(void) {
    char dir[] = "/tmp/zq-reads-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) return 2;
    mkdir("proc", 0755);
    mkdir("var", 0755);
    mkdir("var/log", 0755);
    writeText("proc/cmdline", "tooltip=0\n");
    writeText("main.html", "a\nb\n<?query 'q' '$1'?>\n");

    EXPECT(inpr == NULL && logfileFd == -1 && logfileBuf == NULL);
    ZQ_Callbacks callbacks = {openTemplate, query, noError};
    created = ZQ_Interpreter_Create(&callbacks);
    EXPECT(created != NULL);
    EXPECT(logfileFd >= 0 && logfileBuf != NULL);
    EXPECT(inpr == NULL);
    int page = open("page.html", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT(ZQ_Interpreter_Run(created, "main.html", page) == 0);
    EXPECT(inpr == NULL);
    close(page);
    ZQ_Interpreter_Destroy(created);
    EXPECT(logfileFd == -1 && logfileBuf == NULL);

    unlink("page.html");
    unlink("main.html");
    unlink("proc/cmdline");
    unlink("var/log/vexlo_interpreter.log");
    rmdir("var/log");
    rmdir("var");
    rmdir("proc");
    if (chdir("/") == 0) rmdir(dir);
    return failures ? 1 : 0;
}
