/* SPDX-License-Identifier: MIT */
/* A host that defines every data object the library exports itself, under
 * the library's type and with its initial value, as a program that once
 * linked the library's objects statically does. The dynamic linker binds
 * the library's references to the program's definitions, so these are the
 * library's objects: its functions write them (checked before main), and
 * every golden case plays on them. */
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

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

void *inpr;
int32_t logfileFd = -1;
char *logfileBuf;
struct TextDb htmlDB, htmlFallbackDB;
int32_t varValue, bufStartIndex;
FILE *vexlo_in, *vexlo_out;
int vexlo_leng;
char *vexlo_text;
int vexlo_lineno = 1;
int vexlo__flex_debug;
union {
    char *text;
    void *node;
} vexlo_lval;
struct ZqLocation vexlo_lloc = {1, 1, 1, 1, 0};
int vexlo_char;
int vexlo_nerrs;

void vexlo_set_lineno(int line);
int vexlo_get_lineno(void);
void vexlo_set_debug(int flag);
void vexlo_set_out(FILE *out);

__attribute__((constructor)) static void libraryWritesOurs(void) {
    vexlo_set_lineno(42);
    vexlo_set_debug(1);
    vexlo_set_out(stderr);
    int ours = vexlo_lineno == 42 && vexlo__flex_debug == 1 && vexlo_out == stderr;
    vexlo_set_out(NULL);
    vexlo_set_debug(0);
    vexlo_set_lineno(1);
    if (!ours || vexlo_get_lineno() != 1) {
        fputs("the library does not use the program's definitions\n", stderr);
        _exit(3);
    }
}
