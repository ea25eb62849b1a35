/* SPDX-License-Identifier: MIT */
/* Plays the golden cases of tests/e2e/cases against the shared library
 * through its public header, with nothing but the C library: the player for
 * targets without a C++ runtime. It reads the case format as the suite's
 * player does (tests/support/cases.h) and compares the page, the log and
 * every call's result exactly. Each case runs in a forked process inside a
 * scratch root of its own, so that it starts from a fresh process as a
 * request does; the library must take its fixed paths relative to the
 * current directory. Prints each difference; exits 1 when any case
 * differs. */
#define _GNU_SOURCE
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dbimage.h"
#include "zqinterpreter.h"

/* A growable byte string, NUL-terminated for the calls that want one. */
typedef struct Buf {
    char *data;
    size_t length, capacity;
} Buf;

static void *checked(void *p) {
    if (!p) {
        fputs("out of memory\n", stderr);
        exit(2);
    }
    return p;
}

static void bufAdd(Buf *b, const char *p, size_t n) {
    if (b->length + n + 1 > b->capacity) {
        b->capacity = (b->length + n + 1) * 2;
        b->data = checked(realloc(b->data, b->capacity));
    }
    if (n) memcpy(b->data + b->length, p, n);
    b->length += n;
    b->data[b->length] = '\0';
}

static void bufChar(Buf *b, char c) { bufAdd(b, &c, 1); }

/* Always a NUL-terminated text, also when nothing was added. */
static const char *bufText(Buf *b) {
    bufAdd(b, "", 0);
    return b->data;
}

static int bufEquals(const Buf *a, const Buf *b) {
    return a->length == b->length && (a->length == 0 || memcmp(a->data, b->data, a->length) == 0);
}

/* A piece of a larger text. */
typedef struct Slice {
    const char *p;
    size_t n;
} Slice;

static int sliceIs(Slice s, const char *text) { return s.n == strlen(text) && memcmp(s.p, text, s.n) == 0; }

/* The next line of text from *at, without its newline: as getline reads
 * them, so a last line without a newline counts and an empty text has none. */
static int nextLine(const Buf *text, size_t *at, Slice *line) {
    if (*at >= text->length) return 0;
    const char *start = text->data + *at;
    const char *nl = memchr(start, '\n', text->length - *at);
    line->p = start;
    line->n = nl ? (size_t)(nl - start) : text->length - *at;
    *at += line->n + (nl ? 1 : 0);
    return 1;
}

/* "\n", "\t", "\r", "\xHH"; a backslash before any other byte stands for
 * that byte. */
static void unescape(Slice s, Buf *out) {
    for (size_t i = 0; i < s.n; ++i) {
        if (s.p[i] == '\\' && i + 3 < s.n && s.p[i + 1] == 'x' && isxdigit((unsigned char)s.p[i + 2]) &&
            isxdigit((unsigned char)s.p[i + 3])) {
            char hex[3] = {s.p[i + 2], s.p[i + 3], 0};
            bufChar(out, (char)strtol(hex, NULL, 16));
            i += 3;
        } else if (s.p[i] == '\\' && i + 1 < s.n) {
            char c = s.p[++i];
            bufChar(out, c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c);
        } else {
            bufChar(out, s.p[i]);
        }
    }
}

static char *unescaped(Slice s) {
    Buf b = {0};
    unescape(s, &b);
    return (char *)bufText(&b);
}

static char *copyOf(Slice s) {
    char *p = checked(malloc(s.n + 1));
    memcpy(p, s.p, s.n);
    p[s.n] = '\0';
    return p;
}

/* ---- The case file ---- */

typedef struct Section {
    char *kind;   /* cmdline, file, texts, link, query, error, vars, clearvars, lang, run, page, log */
    char **words; /* the words after the kind on the header line */
    size_t wordCount;
    Buf body;
} Section;

typedef struct Case {
    Section *sections;
    size_t count;
} Case;

static const char *word(const Section *s, size_t i) { return i < s->wordCount ? s->words[i] : NULL; }

/* "--- KIND WORDS... [-n]" starts a section; -n drops the body's last
 * newline. Lines before the first section are comments. */
static void parseCase(const Buf *text, Case *c) {
    size_t at = 0;
    int dropNewline = 0;
    Slice line;
    memset(c, 0, sizeof *c);
    for (;;) {
        size_t start = at;
        int more = nextLine(text, &at, &line);
        int header = more && line.n >= 4 && memcmp(line.p, "--- ", 4) == 0;
        if ((header || !more) && c->count && dropNewline) {
            Buf *body = &c->sections[c->count - 1].body;
            if (body->length && body->data[body->length - 1] == '\n') body->data[--body->length] = '\0';
        }
        if (!more) break;
        if (!header) {
            if (c->count) bufAdd(&c->sections[c->count - 1].body, text->data + start, at - start);
            continue;
        }
        c->sections = checked(realloc(c->sections, (c->count + 1) * sizeof *c->sections));
        Section *s = &c->sections[c->count++];
        memset(s, 0, sizeof *s);
        dropNewline = 0;
        for (size_t i = 4; i < line.n;) {
            while (i < line.n && isspace((unsigned char)line.p[i])) ++i;
            size_t w = i;
            while (i < line.n && !isspace((unsigned char)line.p[i])) ++i;
            if (i == w) break;
            Slice piece = {line.p + w, i - w};
            if (!s->kind) {
                s->kind = copyOf(piece);
            } else if (sliceIs(piece, "-n")) {
                dropNewline = 1;
            } else {
                s->words = checked(realloc(s->words, (s->wordCount + 1) * sizeof *s->words));
                s->words[s->wordCount++] = copyOf(piece);
            }
        }
        if (!s->kind) s->kind = copyOf((Slice){"", 0});
    }
}

/* ---- The test host ---- */

typedef struct Row {
    char **fields; /* a null entry is a field the host leaves null */
    size_t count;
} Row;

typedef struct Answer {
    char *name;
    int32_t result;     /* what fQuery returns */
    Row *rows;          /* none: the list stays null */
    size_t rowCount;
    int handover;       /* rows handed over (malloc'ed) or kept by the host */
    int last;           /* the pointer returned is the last row's, else the first's */
    int storeOnFailure; /* store the rows even when result is nonzero */
} Answer;

static struct {
    Answer *answers;
    size_t answerCount;
    QueryRow **kept; /* lists the host keeps, freed at the end */
    size_t keptCount;
    int errorPending, errorNull;
    char *errorMessage;
} host;

static void freeRows(QueryRow *row) {
    while (row && row->prev) row = row->prev;
    while (row) {
        QueryRow *next = row->next;
        for (int32_t i = 0; i < row->fieldCount; ++i) free(row->fields[i]);
        free(row);
        row = next;
    }
}

static int32_t hostOpen(ZQ_Interpreter *interp, const char *path) {
    (void)interp;
    return open(path, O_RDONLY);
}

static int32_t hostQuery(ZQ_Interpreter *interp, int32_t mode, const char *name, QueryRow **list, int32_t *handover) {
    (void)interp;
    (void)mode;
    const Answer *a = NULL;
    for (size_t i = 0; i < host.answerCount; ++i)
        if (strcmp(host.answers[i].name, name) == 0) a = &host.answers[i];
    if (!a) return 0;
    if (a->result != 0 && !a->storeOnFailure) return a->result;
    QueryRow *first = NULL, *prev = NULL;
    for (size_t r = 0; r < a->rowCount; ++r) {
        QueryRow *row = checked(calloc(1, sizeof *row));
        row->fieldCount = (int32_t)(a->rows[r].count > 35 ? 35 : a->rows[r].count);
        for (int32_t f = 0; f < row->fieldCount; ++f)
            row->fields[f] = a->rows[r].fields[f] ? checked(strdup(a->rows[r].fields[f])) : NULL;
        row->prev = prev;
        if (prev) prev->next = row;
        else first = row;
        prev = row;
    }
    if (first) *list = a->last ? prev : first;
    *handover = a->handover ? 1 : 0;
    /* Rows of a failed call stay the host's, handed over or not. */
    if ((!a->handover || a->result != 0) && first) {
        host.kept = checked(realloc(host.kept, (host.keptCount + 1) * sizeof *host.kept));
        host.kept[host.keptCount++] = first;
    }
    return a->result;
}

static int32_t hostError(ZQ_Interpreter *interp, const char **message) {
    (void)interp;
    if (!host.errorPending) return 0;
    *message = host.errorNull ? NULL : host.errorMessage;
    return 1;
}

/* ---- Laying out the site ---- */

static void makeParents(const char *path) {
    char *dir = checked(strdup(path));
    for (char *p = dir + 1; *p; ++p) {
        if (*p != '/') continue;
        *p = '\0';
        mkdir(dir, 0755);
        *p = '/';
    }
    free(dir);
}

static int writeFile(const char *path, const char *data, size_t n) {
    makeParents(path);
    FILE *f = fopen(path, "wb");
    if (!f) return -1;
    int ok = n == 0 || fwrite(data, 1, n, f) == n;
    return fclose(f) == 0 && ok ? 0 : -1;
}

static int readFile(const char *path, Buf *out) {
    FILE *f = fopen(path, "rb");
    if (!f) return -1;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bufAdd(out, chunk, n);
    int ok = !ferror(f);
    fclose(f);
    return ok ? 0 : -1;
}

static void problem(Buf *problems, const char *path, const char *what, Slice detail) {
    bufAdd(problems, path, strlen(path));
    bufAdd(problems, ": ", 2);
    bufAdd(problems, what, strlen(what));
    bufAdd(problems, detail.p, detail.n);
    bufChar(problems, '\n');
}

static const Slice kNone = {"", 0};

static void layoutTexts(const char *path, const Section *s, Buf *problems) {
    DbEntry *entries = NULL;
    size_t count = 0, at = 0;
    Slice line;
    while (nextLine(&s->body, &at, &line)) {
        if (line.n == 0 || line.p[0] == '#') continue;
        const char *eq = memchr(line.p, '=', line.n);
        if (!eq) {
            problem(problems, path, "bad text line ", line);
            continue;
        }
        Buf text = {0};
        unescape((Slice){eq + 1, line.n - (size_t)(eq + 1 - line.p)}, &text);
        entries = checked(realloc(entries, (count + 1) * sizeof *entries));
        entries[count++] = (DbEntry){line.p, (size_t)(eq - line.p), bufText(&text), text.length};
    }
    char *image = NULL, error[256];
    size_t size = 0;
    if (dbBuildImage(entries, count, &image, &size, error, sizeof error) != 0)
        problem(problems, path, error, kNone);
    else if (writeFile(s->words[0], image, size) != 0)
        problem(problems, path, "cannot write ", (Slice){s->words[0], strlen(s->words[0])});
    for (size_t i = 0; i < count; ++i) free((char *)entries[i].text);
    free(entries);
    free(image);
}

static void layoutQuery(const char *path, const Section *s, Buf *problems) {
    Answer a = {copyOf((Slice){s->words[0], strlen(s->words[0])}), 0, NULL, 0, 1, 0, 0};
    for (size_t i = 1; i < s->wordCount; ++i) {
        const char *w = s->words[i];
        if (strcmp(w, "keep") == 0) a.handover = 0;
        else if (strcmp(w, "last") == 0) a.last = 1;
        else if (strcmp(w, "fail") == 0) a.result = -1;
        else if (strcmp(w, "storefail") == 0) a.result = -1, a.storeOnFailure = 1;
        else problem(problems, path, "unknown query word ", (Slice){w, strlen(w)});
    }
    size_t at = 0;
    Slice line;
    while (nextLine(&s->body, &at, &line)) {
        a.rows = checked(realloc(a.rows, (a.rowCount + 1) * sizeof *a.rows));
        Row *row = &a.rows[a.rowCount++];
        memset(row, 0, sizeof *row);
        if (sliceIs(line, "#0")) continue; /* a row without fields */
        for (size_t start = 0;;) {
            const char *bar = memchr(line.p + start, '|', line.n - start);
            size_t end = bar ? (size_t)(bar - line.p) : line.n;
            Slice field = {line.p + start, end - start};
            row->fields = checked(realloc(row->fields, (row->count + 1) * sizeof *row->fields));
            row->fields[row->count++] = sliceIs(field, "\\0") ? NULL : unescaped(field);
            if (!bar) break;
            start = end + 1;
        }
    }
    /* A later answer for the same name replaces the earlier one. */
    for (size_t i = 0; i < host.answerCount; ++i) {
        if (strcmp(host.answers[i].name, a.name) == 0) {
            host.answers[i] = a;
            return;
        }
    }
    host.answers = checked(realloc(host.answers, (host.answerCount + 1) * sizeof *host.answers));
    host.answers[host.answerCount++] = a;
}

/* Lays out the case's files, text databases and host answers in the
 * current directory; what is wrong with the case goes to problems. */
static void layoutCase(const char *path, Case *c, Buf *problems) {
    int haveCmdline = 0;
    for (size_t i = 0; i < c->count; ++i) {
        Section *s = &c->sections[i];
        if (strcmp(s->kind, "cmdline") == 0) {
            haveCmdline = 1;
            if (s->wordCount == 0 || strcmp(s->words[0], "none") != 0)
                writeFile("proc/cmdline", s->body.data, s->body.length);
            else
                unlink("proc/cmdline");
        } else if (strcmp(s->kind, "file") == 0) {
            if (s->wordCount != 1) problem(problems, path, "file needs a path", kNone);
            else if (writeFile(s->words[0], s->body.data, s->body.length) != 0)
                problem(problems, path, "cannot write ", (Slice){s->words[0], strlen(s->words[0])});
        } else if (strcmp(s->kind, "texts") == 0) {
            if (s->wordCount != 1) problem(problems, path, "texts needs a path", kNone);
            else layoutTexts(path, s, problems);
        } else if (strcmp(s->kind, "link") == 0) {
            if (s->wordCount != 2) {
                problem(problems, path, "link needs a target and a name", kNone);
                continue;
            }
            unlink(s->words[1]);
            if (symlink(s->words[0], s->words[1]) != 0) problem(problems, path, "link failed", kNone);
        } else if (strcmp(s->kind, "query") == 0) {
            if (s->wordCount == 0) problem(problems, path, "query needs a name", kNone);
            else layoutQuery(path, s, problems);
        } else if (strcmp(s->kind, "error") == 0) {
            host.errorPending = 1;
            if (s->wordCount && strcmp(s->words[0], "null") == 0) host.errorNull = 1;
            else host.errorMessage = (char *)bufText(&s->body);
        }
    }
    if (!haveCmdline) writeFile("proc/cmdline", "tooltip=0\n", 10);
}

/* ---- Playing it ---- */

/* Renders path into a memory file (an unlinked temporary file where the
 * kernel has none); returns Run's result. */
static int32_t render(ZQ_Interpreter *interp, const char *path, Buf *page) {
    int fd = memfd_create("page", 0);
    if (fd < 0) {
        char name[] = "/tmp/zqpage.XXXXXX";
        fd = mkstemp(name);
        if (fd < 0) {
            perror("page file");
            exit(2);
        }
        unlink(name);
    }
    int32_t result = ZQ_Interpreter_Run(interp, path, fd);
    off_t size = lseek(fd, 0, SEEK_END);
    if (size > 0) {
        char *got = checked(malloc((size_t)size));
        if (pread(fd, got, (size_t)size, 0) != size) {
            perror("page file");
            exit(2);
        }
        bufAdd(page, got, (size_t)size);
        free(got);
    }
    close(fd);
    return result;
}

/* An expected result on a header line; 0 when there is none. */
static int32_t expectedResult(const Section *s, size_t at) {
    return at < s->wordCount ? (int32_t)strtol(s->words[at], NULL, 10) : 0;
}

static void checkResult(Buf *out, const char *what, Slice name, int32_t result, int32_t expected) {
    if (result == expected) return;
    char line[96];
    bufAdd(out, what, strlen(what));
    bufAdd(out, name.p, name.n);
    snprintf(line, sizeof line, " returned %d, expected %d\n", (int)result, (int)expected);
    bufAdd(out, line, strlen(line));
}

/* Makes the case's calls with one interpreter, then destroys it. Results
 * that differ from the expected ones go to out. */
static int playCase(const char *path, Case *c, Buf *page, Buf *out) {
    ZQ_Callbacks callbacks = {hostOpen, hostQuery, hostError};
    ZQ_Interpreter *interp = ZQ_Interpreter_Create(&callbacks);
    if (!interp) {
        bufAdd(out, "Create failed\n", 14);
        return 0;
    }
    int ran = 0;
    for (size_t i = 0; i < c->count; ++i) {
        const Section *s = &c->sections[i];
        if (strcmp(s->kind, "vars") == 0) {
            size_t at = 0;
            Slice line;
            while (nextLine(&s->body, &at, &line)) {
                const char *eq = memchr(line.p, '=', line.n);
                if (!eq) {
                    problem(out, path, "bad var line ", line);
                    continue;
                }
                Slice name = {line.p, (size_t)(eq - line.p)};
                char *key = copyOf(name);
                char *value = unescaped((Slice){eq + 1, line.n - name.n - 1});
                checkResult(out, "SetVariable ", name, ZQ_Interpreter_SetVariable(interp, key, value), 0);
                free(key);
                free(value);
            }
        } else if (strcmp(s->kind, "clearvars") == 0) {
            ZQ_Interpreter_ClearVariables(interp);
        } else if (strcmp(s->kind, "lang") == 0) {
            const char *code = word(s, 0);
            if (code && strcmp(code, "\"\"") == 0) code = "";
            checkResult(out, "SetLanguage", kNone, ZQ_Interpreter_SetLanguage(code), expectedResult(s, 1));
        } else if (strcmp(s->kind, "run") == 0) {
            if (s->wordCount == 0) {
                problem(out, path, "run needs a template", kNone);
                continue;
            }
            int32_t result = render(interp, s->words[0], page);
            checkResult(out, "Run ", (Slice){s->words[0], strlen(s->words[0])}, result, expectedResult(s, 1));
            ran = 1;
        }
    }
    ZQ_Interpreter_Destroy(interp);
    for (size_t i = 0; i < host.keptCount; ++i) freeRows(host.kept[i]);
    if (!ran) problem(out, path, "no run section", kNone);
    return 1;
}

/* Where "Real Time Ams, User Time Bms, System Time Cms" at p ends, 0 when
 * it does not start there. */
static size_t timesEnd(const char *p, size_t n) {
    static const char *const pieces[] = {"Real Time ", "ms, User Time ", "ms, System Time ", "ms"};
    size_t at = 0;
    for (size_t k = 0; k < 4; ++k) {
        size_t length = strlen(pieces[k]);
        if (at + length > n || memcmp(p + at, pieces[k], length) != 0) return 0;
        at += length;
        if (k == 3) break;
        size_t digits = at;
        while (at < n && isdigit((unsigned char)p[at])) ++at;
        if (at == digits) return 0;
    }
    return at;
}

/* The log with the run statistics' times replaced by N, for exact
 * comparison. */
static void normalizedLog(Buf *log) {
    static const char kShown[] = "Real Time Nms, User Time Nms, System Time Nms";
    Buf raw = {0};
    readFile("var/log/vexlo_interpreter.log", &raw);
    for (size_t i = 0; i < raw.length;) {
        size_t end = timesEnd(raw.data + i, raw.length - i);
        if (end) {
            bufAdd(log, kShown, sizeof kShown - 1);
            i += end;
        } else {
            bufChar(log, raw.data[i++]);
        }
    }
    free(raw.data);
}

static void showDifference(Buf *out, const char *what, const Buf *got, const Buf *expected) {
    bufAdd(out, what, strlen(what));
    bufAdd(out, ":\n", 2);
    bufAdd(out, got->data, got->length);
    bufAdd(out, "\n--- expected:\n", 15);
    bufAdd(out, expected->data, expected->length);
    bufChar(out, '\n');
}

static int removeEntry(const char *path, const struct stat *st, int type, struct FTW *ftw) {
    (void)st;
    (void)type;
    (void)ftw;
    remove(path);
    return 0;
}

/* Plays one case in a scratch root; returns what differs, empty when
 * nothing does. */
static void differences(const char *path, Case *c, Buf *out) {
    char root[] = "/tmp/zqroot.XXXXXX";
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd) || !mkdtemp(root) || chdir(root) != 0) {
        perror("scratch root");
        exit(2);
    }
    mkdir("proc", 0755);
    mkdir("var", 0755);
    mkdir("var/log", 0755);
    mkdir("etc", 0755);
    Buf problems = {0};
    layoutCase(path, c, &problems);
    if (problems.length) {
        bufAdd(out, problems.data, problems.length);
    } else {
        Buf page = {0}, log = {0};
        if (playCase(path, c, &page, out)) {
            normalizedLog(&log);
            for (size_t i = 0; i < c->count; ++i) {
                const Section *s = &c->sections[i];
                if (strcmp(s->kind, "page") == 0 && !bufEquals(&page, &s->body)) showDifference(out, "page", &page, &s->body);
                if (strcmp(s->kind, "log") == 0 && !bufEquals(&log, &s->body)) showDifference(out, "log", &log, &s->body);
            }
        }
        free(page.data);
        free(log.data);
    }
    free(problems.data);
    if (chdir(cwd) != 0) {
        perror(cwd);
        exit(2);
    }
    nftw(root, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s CASE_FILE...\n", argv[0]);
        return 2;
    }
    int differed = 0;
    for (int i = 1; i < argc; ++i) {
        Buf text = {0};
        if (readFile(argv[i], &text) != 0) {
            fprintf(stderr, "%s: %s\n", argv[i], strerror(errno));
            return 2;
        }
        fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            Case c;
            Buf out = {0};
            parseCase(&text, &c);
            if (c.count == 0) bufAdd(&out, "no sections\n", 12);
            else differences(argv[i], &c, &out);
            if (out.length) {
                printf("%s differs:\n", argv[i]);
                fwrite(out.data, 1, out.length, stdout);
            }
            fflush(stdout);
            exit(out.length ? 1 : 0);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            if (pid > 0 && !WIFEXITED(status)) printf("%s: the player ended abnormally\n", argv[i]);
            ++differed;
        }
        free(text.data);
    }
    printf("%d cases, %d differed\n", argc - 1, differed);
    return differed ? 1 : 0;
}
