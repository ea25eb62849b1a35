/* SPDX-License-Identifier: MIT */
/* A host that reads every data object the library exports through extern
 * declarations, as an executable does through copies of them in its own
 * image (built twice: position-independent and at a fixed address). It
 * calls every function the version script exports and checks, after each
 * call and inside each callback, that what it reads is what the library
 * holds: the scanner's objects against the scanner's own getters, the rest
 * against what the library does with them. Runs in a scratch directory of
 * its own; exits 1 on the first difference.
 *
 *   zq_reads_globals EXPORTS_MAP */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zqinterpreter.h"

/* The library's types of its objects. */
struct TextDb {
    const unsigned char *tree;
    int32_t fd;
    char path[4096];
    char lang[4];
    size_t size;
};
struct ZqLocation {
    int log_line, first_line, first_column, last_line, last_column;
};
union ZqValue {
    char *text;
    void *node;
};
struct yy_buffer_state;
typedef struct yy_buffer_state *Buffer;

extern ZQ_Interpreter *inpr;
extern int32_t logfileFd;
extern char *logfileBuf;
extern struct TextDb htmlDB, htmlFallbackDB;
extern int32_t varValue, bufStartIndex;
extern FILE *vexlo_in, *vexlo_out;
extern int vexlo_leng;
extern char *vexlo_text;
extern int vexlo_lineno;
extern int vexlo__flex_debug;
extern union ZqValue vexlo_lval;
extern struct ZqLocation vexlo_lloc;
extern int vexlo_char, vexlo_nerrs;

int vexlo_lex(void);
int vexlo_parse(void);
int vexlo_wrap(void);
int vexlo_error(const char *message);
void vexlo_restart(FILE *input);
void vexlo__switch_to_buffer(Buffer b);
Buffer vexlo__create_buffer(FILE *file, int size);
void vexlo__delete_buffer(Buffer b);
void vexlo__flush_buffer(Buffer b);
void vexlo_push_buffer_state(Buffer b);
void vexlo_pop_buffer_state(void);
Buffer vexlo__scan_buffer(char *base, size_t size);
Buffer vexlo__scan_string(const char *text);
Buffer vexlo__scan_bytes(const char *bytes, int length);
void *vexlo_alloc(size_t size);
void *vexlo_realloc(void *p, size_t size);
void vexlo_free(void *p);
int vexlo_get_lineno(void);
FILE *vexlo_get_in(void);
FILE *vexlo_get_out(void);
int vexlo_get_leng(void);
char *vexlo_get_text(void);
void vexlo_set_lineno(int line);
void vexlo_set_in(FILE *in);
void vexlo_set_out(FILE *out);
int vexlo_get_debug(void);
void vexlo_set_debug(int flag);
int vexlo_lex_destroy(void);

static int failures;

#define EXPECT(what)                                                              \
    do {                                                                          \
        if (!(what)) {                                                            \
            fprintf(stderr, "%s, line %d: %s does not hold\n", step, __LINE__, #what); \
            ++failures;                                                           \
        }                                                                         \
    } while (0)

/* The functions called so far, for the comparison with the version script. */
static const char *called[64];
static int calledCount;
static const char *step = "start";

static void note(const char *name) {
    step = name;
    for (int i = 0; i < calledCount; ++i)
        if (strcmp(called[i], name) == 0) return;
    if (calledCount < 64) called[calledCount++] = name;
}

/* CALL(f) is f, and names it as called. */
#define CALL(f) (note(#f), f)

/* The objects, by name: every data name of the version script is one. */
static const char *const objects[] = {
    "bufStartIndex", "htmlDB",     "htmlFallbackDB", "inpr",        "logfileBuf", "logfileFd",
    "varValue",      "vexlo__flex_debug", "vexlo_char", "vexlo_in", "vexlo_leng", "vexlo_lineno",
    "vexlo_lloc",    "vexlo_lval", "vexlo_nerrs",    "vexlo_out",   "vexlo_text"};

/* What the library holds besides its getters' objects, as this host
 * expects it. */
static ZQ_Interpreter *running; /* inpr */
static int logOpen;

static int sameFile(int fd, const char *path) {
    struct stat a, b;
    return fd >= 0 && fstat(fd, &a) == 0 && stat(path, &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

/* The last line the library wrote to its log was made in its buffer. */
static int bufferEndsLog(void) {
    FILE *f = fopen("var/log/vexlo_interpreter.log", "r");
    if (!f) return 0;
    char text[16384];
    size_t n = fread(text, 1, sizeof text, f);
    fclose(f);
    if (n == 0) return 1;
    size_t start = n - 1;
    while (start > 0 && text[start - 1] != '\n') --start;
    return memcmp(text + start, logfileBuf, n - start) == 0;
}

/* A database descriptor names its open, mapped file. */
static int mapsItsFile(const struct TextDb *db) {
    if (!db->tree) return db->size == 0;
    struct stat st;
    return fstat(db->fd, &st) == 0 && (size_t)st.st_size == db->size && sameFile(db->fd, db->path[0] ? db->path : "etc/htmltext.db");
}

static void checkObjects(void) {
    EXPECT(vexlo_in == vexlo_get_in());
    EXPECT(vexlo_out == vexlo_get_out());
    EXPECT(vexlo_lineno == vexlo_get_lineno());
    EXPECT(vexlo__flex_debug == vexlo_get_debug());
    EXPECT(vexlo_leng == vexlo_get_leng());
    EXPECT(vexlo_text == vexlo_get_text());
    EXPECT(inpr == running);
    EXPECT(varValue == 0 && bufStartIndex == 0);
    if (logOpen) {
        EXPECT(sameFile(logfileFd, "var/log/vexlo_interpreter.log") && logfileBuf != NULL);
        if (logfileBuf) EXPECT(bufferEndsLog());
    } else {
        EXPECT(logfileFd == -1 && logfileBuf == NULL);
    }
    EXPECT(mapsItsFile(&htmlDB));
    EXPECT(mapsItsFile(&htmlFallbackDB));
}

static void writeBytes(const char *path, const char *bytes, size_t length) {
    FILE *f = fopen(path, "w");
    if (!f || fwrite(bytes, 1, length, f) != length || fclose(f) != 0) {
        perror(path);
        exit(2);
    }
}

static void writeText(const char *path, const char *text) { writeBytes(path, text, strlen(text)); }

static long fileSize(FILE *f) {
    fflush(f);
    struct stat st;
    return fstat(fileno(f), &st) == 0 ? (long)st.st_size : -1;
}

static int32_t openTemplate(ZQ_Interpreter *interp, const char *path) {
    step = "openTemplate";
    EXPECT(inpr == interp);
    checkObjects();
    return open(path, O_RDONLY);
}

static int32_t query(ZQ_Interpreter *interp, int32_t mode, const char *name, QueryRow **list, int32_t *handover) {
    (void)mode;
    (void)name;
    (void)list;
    (void)handover;
    step = "fQuery";
    EXPECT(inpr == interp);
    checkObjects();
    /* The query's "?>" stands on the template's third line, after a
     * syntax error on the second; the command runs with no lookahead. */
    EXPECT(vexlo_lineno == 3 && vexlo_lloc.log_line == 3 && vexlo_lloc.first_line == 3);
    EXPECT(vexlo_nerrs == 1);
    EXPECT(vexlo_char == -2);
    EXPECT(vexlo_lval.text && strcmp(vexlo_lval.text, "1") == 0);
    return 0;
}

static int32_t getError(ZQ_Interpreter *interp, const char **message) {
    (void)message;
    step = "getError";
    EXPECT(inpr == interp);
    checkObjects();
    return 0;
}

/* The database of two texts, "ab" and "ac", as zqtextdb writes it. */
static const char textDb[] = "zqtextdb\x01\0\0\0\x04\0\0\0"
                             "\x01\0\0\0\x20\0\0\0"
                             "\x02\0\0\0\x21\0\0\0"
                             "\0\0\x20\0\x23\0\0\x40"
                             "\0\0\x20\0\x27\0\0\0"
                             "\0a\0b\0X\0c\0Y\0";

static int render(ZQ_Interpreter *interp, const char *templ) {
    int page = open("page.html", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    running = interp;
    int result = CALL(ZQ_Interpreter_Run)(interp, templ, page);
    running = NULL;
    close(page);
    return result;
}

static long logSize(void) {
    struct stat st;
    return stat("var/log/vexlo_interpreter.log", &st) == 0 ? (long)st.st_size : -1;
}

/* Outside a run the scanner and the parser have nothing to read and nowhere
 * to write: whatever the scanner holds, vexlo_lex is the end of input and
 * vexlo_parse gives up, and nothing reaches standard output or error, the
 * log, the scanner's counters or the token's value and place. */
static void outsideRun(const char *when) {
    step = when;
    long logBefore = logSize();
    int line = vexlo_lineno, errors = vexlo_nerrs;
    union ZqValue value = vexlo_lval;
    struct ZqLocation place = vexlo_lloc;
    FILE *out = tmpfile(), *err = tmpfile(), *input = tmpfile();
    if (!out || !err || !input) exit(2);
    fputs("a<?echo x?>", input);
    rewind(input);
    fflush(stdout);
    fflush(stderr);
    int savedOut = dup(1), savedErr = dup(2);
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);

    /* What the scanner holds: nothing, or what a parse that ended early
     * left in it. */
    EXPECT(CALL(vexlo_lex)() == 0);
    EXPECT(CALL(vexlo_parse)() == 1);
    /* A buffer of the host's own over the scanner's, which stays below it
     * (a switch drops the current one). */
    Buffer holder = CALL(vexlo__create_buffer)(input, 64);
    CALL(vexlo_push_buffer_state)(holder);
    EXPECT(vexlo_lex() == 0 && vexlo_parse() == 1);
    /* Templates a host hands it: text, commands, an open command, a quote
     * inside an index (a byte for the scanner's own stream), a comment. */
    static const char *const templates[] = {"text", "a<?echo $var:x?>b\n", "<?if eq 'x' ",
                                            "<?setvariable var:a[\"1'] 'v'?>", "<?-- x ?>y"};
    for (size_t i = 0; i < sizeof templates / sizeof templates[0]; ++i) {
        Buffer b = CALL(vexlo__scan_string)(templates[i]);
        EXPECT(b != NULL);
        EXPECT(vexlo_lex() == 0);
        EXPECT(vexlo_lex() == 0);
        EXPECT(vexlo_parse() == 1);
        CALL(vexlo__switch_to_buffer)(holder);
        CALL(vexlo__delete_buffer)(b);
    }
    Buffer bytes = CALL(vexlo__scan_bytes)("<?print 'p'?>", 13);
    EXPECT(bytes != NULL && vexlo_parse() == 1 && vexlo_lex() == 0);
    char base[] = "<?echo b?>\0";
    Buffer own = CALL(vexlo__scan_buffer)(base, sizeof base);
    EXPECT(own != NULL && vexlo_lex() == 0);
    vexlo__switch_to_buffer(holder);
    vexlo__delete_buffer(bytes);
    vexlo__delete_buffer(own);
    CALL(vexlo__flush_buffer)(holder);
    EXPECT(vexlo_lex() == 0);
    CALL(vexlo_pop_buffer_state)();
    CALL(vexlo_restart)(input);
    EXPECT(vexlo_lex() == 0 && vexlo_parse() == 1);
    EXPECT(vexlo_lineno == line && vexlo_nerrs == errors);
    EXPECT(vexlo_lval.text == value.text && memcmp(&vexlo_lloc, &place, sizeof place) == 0);
    EXPECT(CALL(vexlo_error)("x") == 0);
    EXPECT(CALL(vexlo_wrap)() != 0);
    EXPECT(CALL(vexlo_lex_destroy)() == 0);
    EXPECT(vexlo_lex() == 0 && vexlo_parse() == 1);

    fflush(stdout);
    fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    long written = fileSize(err);
    /* The failures above were written there too. */
    if (written > 0) {
        char text[4096];
        rewind(err);
        size_t n = fread(text, 1, sizeof text, err);
        fwrite(text, 1, n, stderr);
    }
    step = when;
    EXPECT(fileSize(out) == 0);
    EXPECT(written == 0);
    EXPECT(logSize() == logBefore);
    fclose(out);
    fclose(err);
    fclose(input);
    checkObjects();
}

/* Which names of the version script this host neither read nor called. */
static void compareWithMap(const char *mapPath) {
    step = "version script";
    FILE *f = fopen(mapPath, "r");
    EXPECT(f != NULL);
    if (!f) return;
    char line[256];
    int global = 0, names = 0;
    while (fgets(line, sizeof line, f)) {
        char name[128];
        if (strstr(line, "global:")) global = 1;
        if (strstr(line, "local:")) global = 0;
        if (!global || sscanf(line, " %127[A-Za-z0-9_];", name) != 1 || strcmp(name, "global") == 0) continue;
        ++names;
        int known = 0;
        for (size_t i = 0; i < sizeof objects / sizeof objects[0]; ++i) known |= strcmp(objects[i], name) == 0;
        for (int i = 0; i < calledCount; ++i) known |= strcmp(called[i], name) == 0;
        if (!known) {
            fprintf(stderr, "%s is exported but neither read nor called here\n", name);
            ++failures;
        }
    }
    fclose(f);
    EXPECT(names == (int)(sizeof objects / sizeof objects[0]) + calledCount);
}

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    char *map = realpath(argv[1], NULL);
    if (!map) return 2;
    char dir[] = "/tmp/zq-reads-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) return 2;
    mkdir("proc", 0755);
    mkdir("etc", 0755);
    mkdir("var", 0755);
    mkdir("var/log", 0755);
    writeText("proc/cmdline", "tooltip=0\n");
    writeBytes("etc/htmltext_en.db", textDb, sizeof textDb - 1);
    writeBytes("etc/htmltext.db", textDb, sizeof textDb - 1);
    /* Two bytes the scanner's own stream takes (quotes inside an index), a
     * syntax error, a query and a pending-error check. */
    writeText("main.html", "a<?echo $var:a[\"1']?>\n<?if eq ?>\n<?query 'q' '$1'?><?error found 'x'?>\n");
    writeText("plain.html", "b<?echo $var:a[\"1']?>\n");
    writeText("abandoned.html", "<?echo a b?>\nc<?echo $var:a[\"1']?>\n");
    FILE *stream = tmpfile(), *other = tmpfile(), *input = tmpfile();
    if (!stream || !other || !input) return 2;

    checkObjects();
    outsideRun("before Create");
    CALL(vexlo_set_debug)(1);
    checkObjects();
    EXPECT(CALL(vexlo_get_debug)() == 1 && vexlo__flex_debug == 1);

    /* A stream chosen before Create stays chosen: the bytes reach it. */
    CALL(vexlo_set_out)(stream);
    checkObjects();
    EXPECT(CALL(vexlo_get_out)() == stream && vexlo_out == stream);
    ZQ_Callbacks callbacks = {openTemplate, query, getError};
    ZQ_Interpreter *interp = CALL(ZQ_Interpreter_Create)(&callbacks);
    EXPECT(interp != NULL);
    logOpen = 1;
    checkObjects();
    EXPECT(vexlo_out == stream);

    /* The flag set before stays set after any call. */
    EXPECT(CALL(ZQ_Interpreter_SetVariable)(interp, "v", "1") == 0);
    checkObjects();
    EXPECT(vexlo_get_debug() == 1);
    CALL(vexlo_set_debug)(0);
    EXPECT(CALL(ZQ_Interpreter_ClearVariables)(interp) == 0);
    checkObjects();

    EXPECT(CALL(ZQ_Interpreter_SetLanguage)("en") == 0);
    checkObjects();
    EXPECT(htmlDB.tree != NULL && strcmp(htmlDB.lang, "en") == 0);
    const char *text = CALL(ZQ_Interpreter_LookupDBField)("ab");
    checkObjects();
    EXPECT(text && strcmp(text, "X") == 0 && (const unsigned char *)text > htmlDB.tree &&
           (const unsigned char *)text < htmlDB.tree + htmlDB.size);
    /* A key of neither database opens the fallback. */
    EXPECT(ZQ_Interpreter_LookupDBField("zz") == NULL);
    checkObjects();
    EXPECT(htmlFallbackDB.tree != NULL);

    EXPECT(render(interp, "main.html") == 0);
    checkObjects();
    /* The count the parse reached, not the one at load. */
    EXPECT(vexlo_nerrs >= 1);
    EXPECT(fileSize(stream) == 2);

    /* A stream the host stores itself is the scanner's; a null one set
     * after it takes the bytes nowhere. */
    vexlo_out = other;
    step = "host's own vexlo_out";
    checkObjects();
    CALL(vexlo_set_out)(NULL);
    checkObjects();
    EXPECT(render(interp, "plain.html") == 0);
    checkObjects();
    EXPECT(fileSize(other) == 0 && fileSize(stream) == 2);

    CALL(vexlo_set_lineno)(7);
    checkObjects();
    EXPECT(vexlo_lineno == 7 && CALL(vexlo_get_lineno)() == 7);
    CALL(vexlo_set_in)(input);
    checkObjects();
    EXPECT(vexlo_in == input && CALL(vexlo_get_in)() == input);
    EXPECT(CALL(vexlo_get_leng)() == vexlo_leng);
    EXPECT(CALL(vexlo_get_text)() == vexlo_text);

    void *block = CALL(vexlo_alloc)(16);
    checkObjects();
    block = CALL(vexlo_realloc)(block, 32);
    checkObjects();
    EXPECT(block != NULL);
    CALL(vexlo_free)(block);
    checkObjects();
    EXPECT(CALL(vexlo_error)("x") == 0);
    checkObjects();
    EXPECT(CALL(vexlo_wrap)() != 0);
    checkObjects();

    /* The scanner's buffer functions, between runs, over the run's buffer
     * (kept below on the stack: a switch drops the current one). */
    Buffer b = CALL(vexlo__create_buffer)(NULL, 64);
    checkObjects();
    CALL(vexlo_push_buffer_state)(b);
    checkObjects();
    Buffer s = CALL(vexlo__scan_string)("");
    checkObjects();
    CALL(vexlo__delete_buffer)(b);
    CALL(vexlo__flush_buffer)(s);
    checkObjects();
    /* An empty input outside a run is its end at once. */
    EXPECT(vexlo_lex() == 0);
    checkObjects();
    Buffer c = CALL(vexlo__scan_bytes)("", 0);
    checkObjects();
    CALL(vexlo__switch_to_buffer)(s);
    checkObjects();
    vexlo__delete_buffer(c);
    char base[2] = {0, 0};
    Buffer t = CALL(vexlo__scan_buffer)(base, sizeof base);
    checkObjects();
    EXPECT(t != NULL);
    vexlo__delete_buffer(s);
    CALL(vexlo_pop_buffer_state)();
    checkObjects();
    CALL(vexlo_restart)(input);
    checkObjects();
    EXPECT(CALL(vexlo_lex_destroy)() == 0);
    checkObjects();
    EXPECT(vexlo_out == NULL && vexlo_in == NULL);

    /* An error in the first command gives up the parse with the rest of the
     * template still in the scanner. */
    EXPECT(render(interp, "abandoned.html") != 0);
    checkObjects();
    outsideRun("after a parse that ended early");

    /* The library runs on after all that. */
    EXPECT(render(interp, "plain.html") == 0);
    checkObjects();
    EXPECT(CALL(ZQ_Interpreter_Destroy)(interp) == 0);
    logOpen = 0;
    checkObjects();
    outsideRun("after Destroy");

    compareWithMap(map);
    free(map);

    const char *const made[] = {"page.html", "main.html", "plain.html", "abandoned.html", "proc/cmdline", "etc/htmltext_en.db",
                                "etc/htmltext.db", "var/log/vexlo_interpreter.log"};
    for (size_t i = 0; i < sizeof made / sizeof made[0]; ++i) unlink(made[i]);
    rmdir("var/log");
    rmdir("var");
    rmdir("etc");
    rmdir("proc");
    if (chdir("/") == 0) rmdir(dir);
    return failures ? 1 : 0;
}
