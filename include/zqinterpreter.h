/* SPDX-License-Identifier: MIT */
/*
 * libzqinterpreter - template interpreter for embedded web configuration pages.
 *
 * A host (normally a CGI program) creates an interpreter with its callbacks,
 * hands it the request's variables, optionally selects a language and renders
 * one template file to a file descriptor. Only one run may be in progress in a
 * process at a time; the library is single-threaded.
 *
 * All results are 32-bit signed integers: 0 for success, small negative
 * values for failures. Errors are reported in the log file, never on the page.
 */
#ifndef ZQINTERPRETER_H
#define ZQINTERPRETER_H

#include <stdint.h>
#include <stdio.h>

#if defined(__GNUC__)
#define ZQ_API __attribute__((visibility("default")))
#else
#define ZQ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * One row of a query result: a doubly linked record of up to 35 text fields.
 * Field 1 is fields[0]. Rows handed over to the library (see fQuery) and
 * their field texts must come from malloc: the library frees them one by one.
 * A handed-over row may be a shorter block as long as it holds fieldCount
 * field slots.
 */
typedef struct QueryRow {
    struct QueryRow *next;   /* following row, null at the last row */
    struct QueryRow *prev;   /* preceding row, null at the first row */
    int32_t fieldCount;      /* fields in use, 0 to 35 */
    char *fields[35];        /* NUL-terminated texts */
} QueryRow;

/* The interpreter record; opaque to the host. */
typedef struct ZQ_Interpreter ZQ_Interpreter;

/*
 * The host's callbacks. All three must be set. They run synchronously inside
 * ZQ_Interpreter_Run and must not start another run (Run returns -3 then).
 */
typedef struct ZQ_Callbacks {
    /* Open the template file named by path for reading. Returns an open
     * descriptor of a regular file, which may be any file the host maps the
     * name onto (its size is taken from the descriptor), or exactly -1. The
     * library closes the descriptor when the file is read. */
    int32_t (*openTemplate)(ZQ_Interpreter *interp, const char *path);

    /* Answer a configuration query. mode: 0 single value, 1 all rows,
     * 2 count only. name is valid during the call only. *list is null on
     * entry; store a pointer to any row of the result, or leave it null for
     * no result. Set *handover: nonzero gives the rows to the library (which
     * frees them), zero keeps them with the host (the library copies them at
     * once). Returns 0 for success, anything else for failure. After a
     * failure the library never reads, copies or frees what was stored in
     * *list, whatever *handover says: those rows stay the host's. */
    int32_t (*fQuery)(ZQ_Interpreter *interp, int32_t mode, const char *name,
                      QueryRow **list, int32_t *handover);

    /* Report a pending error. Returns nonzero when one is pending and stores
     * its message (or null) in *message; the library copies the text and
     * never changes or frees it. Returns 0 when no error is pending. */
    int32_t (*getError)(ZQ_Interpreter *interp, const char **message);
} ZQ_Callbacks;

/* Create an interpreter. The callbacks record is copied; it need not outlive
 * the call. Returns null when callbacks or one of its entries is null, or
 * when memory runs out. Opens the log when the kernel command line sets a
 * tooltip mode. The host owns the result until ZQ_Interpreter_Destroy. */
ZQ_API ZQ_Interpreter *ZQ_Interpreter_Create(const ZQ_Callbacks *callbacks);

/* Release an interpreter with its variables. Always closes the process-wide
 * log, also when interp is null. The text databases stay loaded, and the
 * interpreter's record (a few KB) is kept for the next Create. Returns 0. */
ZQ_API int32_t ZQ_Interpreter_Destroy(ZQ_Interpreter *interp);

/* Results of ZQ_Interpreter_Run. */
enum {
    ZQ_RUN_OK = 0,
    ZQ_RUN_NO_TEMPLATE = -1, /* the template could not be opened or mapped */
    ZQ_RUN_INVALID = -2,     /* null interp or path */
    ZQ_RUN_BUSY = -3,        /* another run is in progress */
    ZQ_RUN_PARSE_ERROR = -4  /* the parse ended with an error */
};

/* Render the template at path to outputFd. Returns ZQ_RUN_OK (0) on
 * success, ZQ_RUN_NO_TEMPLATE (-1) when the template could not be opened or
 * mapped, ZQ_RUN_INVALID (-2) for a null interp or path, ZQ_RUN_BUSY (-3)
 * when another run is in progress, ZQ_RUN_PARSE_ERROR (-4) when the parse
 * ended with an error. */
ZQ_API int32_t ZQ_Interpreter_Run(ZQ_Interpreter *interp, const char *path,
                                  int32_t outputFd);

/* Results of ZQ_Interpreter_SetVariable. */
enum {
    ZQ_SET_OK = 0,
    ZQ_SET_INVALID = -1,  /* null interp, name or value, empty name, or an
                             array entry that could not be stored */
    ZQ_SET_NO_MEMORY = -2 /* no memory for a request variable */
};

/* Set a request variable. A name with "[" stores an array entry: "lst[2]"
 * stores index 2 of the array "lst[". The indexes "-" and "+" name the
 * array's lowest and highest index and are refused. The name "lang" also
 * selects the language. Texts are copied. Returns ZQ_SET_OK (0);
 * ZQ_SET_INVALID (-1) for a null interp, name or value, an empty name, the
 * index "-" or "+", or an array entry that could not be stored;
 * ZQ_SET_NO_MEMORY (-2) when memory runs out. */
ZQ_API int32_t ZQ_Interpreter_SetVariable(ZQ_Interpreter *interp,
                                          const char *name, const char *value);

/* Remove all request variables (array entries set by the host stay).
 * Returns 0, or -1 for a null interp. */
ZQ_API int32_t ZQ_Interpreter_ClearVariables(ZQ_Interpreter *interp);

/* Select the text database: a two-character language code, or null or ""
 * for the default database. The new file is loaded before the old one is
 * released. Returns 0 when the requested database is current, -1 when the
 * request was refused or the file could not be resolved or loaded (the
 * previous database stays current). Needs no interpreter. */
ZQ_API int32_t ZQ_Interpreter_SetLanguage(const char *lang);

/* Look up a localized text by key, with the fallback database behind the
 * current one. Returns a read-only text owned by the library, or null. In
 * tooltip mode 2 the text is decorated in one shared buffer that the next
 * decorated lookup overwrites. */
ZQ_API const char *ZQ_Interpreter_LookupDBField(const char *key);

/* The scanner's own output stream. It receives only a quote that stands
 * inside an array index, where it has no meaning. Until a host sets a stream
 * here those bytes go nowhere: never to standard output, which for a CGI is
 * the answer. A null stream drops them again. */
ZQ_API void vexlo_set_out(FILE *out);

#ifdef __cplusplus
}
#endif

#endif /* ZQINTERPRETER_H */
