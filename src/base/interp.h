// SPDX-License-Identifier: MIT
/* The interpreter record and the process-wide pointer to the running one.
 *
 * Everything a run changes lives in the record. Besides the exported
 * objects, the library keeps only these hidden ones outside it, each the
 * process's for the reason given beside it: the kernel command line
 * (cmdlineBuf) and the open log's paths (logPaths), as the log is; the
 * spare record (zqSpareRecord) and the included files' spare scanner
 * buffers (zqSpareBuffers), which outlive records on purpose; the decorated
 * text of a lookup outside any run (decorationBuf); whether a host chose
 * the scanner's stream (outChosen), as the stream is; and the "C" numeric
 * locale (cLocale). flex's own state is the process's as well. */
#ifndef ZQ_INTERP_H
#define ZQ_INTERP_H

#include "zqinterpreter.h"
#include "base/common.h"

#include <unistd.h>

struct Cmd;
struct VarNode;
struct RequestVar;
struct ZqParseSeam;

#define MAX_CMD_DEPTH 64
#define MAX_SUSPENSIONS 64
#define MAX_INCLUDE_LEVELS 20
#define MAX_INCLUDE_DEPTH 18 /* a push is refused above this depth */
#define MAX_EXEC_NESTING 256 /* commands nested in arguments, bounding the C stack */

/* Text-mode flags: where the scanner stands in the page. */
enum : uint32_t {
    TEXTMODE_NOT_HTML = 1,
    TEXTMODE_TAG = 2,
    TEXTMODE_SCRIPT = 4,
    TEXTMODE_STYLE = 8,
};

struct ArgBuffer {
    char *text;       /* null at first */
    int32_t length;   /* bytes in use */
    int32_t capacity; /* grows in steps of 1024, never shrinks */
};

struct BodyLevel {
    QueryRow *row;
    int32_t index;
    int32_t complete; /* leading field slots every row of the list holds a text in */
};

struct Suspension {
    struct Cmd *resumeCmd;  /* owned: the top-level command to replay */
    struct Cmd *includeCmd; /* the include inside its body that suspended */
    int32_t includeLevel;   /* include level of the file holding resumeCmd */
    int32_t includeTick;    /* which include execution of the command suspended */
};

/* A text field's replacement longer than the scanner's free space at the
 * start of a call is delivered in pieces; this is how much of it the level
 * has delivered. The level's read position stays on the field's "{"
 * meanwhile. */
struct FieldResume {
    int32_t delivered; /* replacement bytes already delivered */
    int32_t counted;   /* the field at the read position was looked up and counted */
    int32_t line;      /* tooltip line its decoration was made with */
};

struct IncludeLevel {
    int32_t fd;
    const char *base;  /* read-only mapping of the whole file */
    const char *pos;   /* next byte to read */
    const char *last;  /* last byte of the mapping */
    void *scanBuffer;  /* saved scanner buffer while a deeper level runs */
    char *fileName;    /* owned copy of the path */
    int32_t lineNo;    /* saved line and column while a deeper level runs */
    int32_t column;
    int32_t endSent;   /* the scanner has returned EOF_TAG for this file */
    FieldResume field; /* the text field being delivered */
};

/* Lines and columns (bytes, from 1) of a token's first and last byte.
 * log_line is the line the run's messages name: that of the last command
 * keyword, command end or array reference read (as it has always been). It
 * comes first, so that the parser's initial location { 1, 1, 1, 1 } starts
 * it at line 1 as before. */
struct ZqLocation {
    int log_line;
    int first_line;
    int first_column;
    int last_line;
    int last_column;
};

#define SCAN_OPEN_TRACK 64 /* deeper modes are not recorded */

/* The hand-written part of the scanner's state for the run in progress;
 * flex's own (its buffers, modes and line counter) is the process's. */
struct ScanState {
    const struct ZqParseSeam *seam; /* what the parse does with commands and errors */
    int32_t column;                 /* of the next byte read, kept like vexlo_lineno */
    /* Set by the parser where page text changes nothing for it: the scanner
     * writes it without returning HTML_TEXT, until it returns a token. */
    int32_t skipPageText;
    /* An argument text collected over refills (see argText). */
    char *collected;
    size_t collectedLength, collectedSize;
    int32_t collectedFailed;
    /* Where each mode on the start-condition stack was entered, so that a
     * file ending inside a command can say where it was opened. */
    struct ZqLocation openedAt[SCAN_OPEN_TRACK];
    int32_t openedMode[SCAN_OPEN_TRACK];
};

/* The walk of the last text key searched in the run, in a mapping of the
 * library's own: the nodes it reached and how many key bytes it had taken
 * there (textdb/textdb.cpp). */
#define SEARCH_KEY_MAX 128
#define SEARCH_PATH_MAX 32
struct SearchPath {
    const uint8_t *tree; /* null: nothing recorded */
    size_t size;
    uint32_t keyLength; /* bytes of key recorded */
    uint32_t depth;
    uint32_t taken[SEARCH_PATH_MAX];
    uint32_t node[SEARCH_PATH_MAX];
    unsigned char key[SEARCH_KEY_MAX];
};

#if ZQ_OUTPUT_BUFFER > 0
/* The page bytes not written yet (base/page.h). The bytes are last, so a
 * record reused needs no zero fill there: they are written before read. */
struct PageBuffer {
    size_t length;
    char bytes[ZQ_OUTPUT_BUFFER];
};
#endif

struct ZQ_Interpreter {
    ZQ_Callbacks *callbacks;
    ArgBuffer argBuffer;
    struct VarNode *varTree;
    struct RequestVar *requestVars;
    BodyLevel bodyLevels[MAX_CMD_DEPTH];
    int32_t bodyDepth;
    Suspension suspensions[MAX_SUSPENSIONS];
    int32_t suspendTop;
    int32_t skipOutput;
    int32_t execDepth;   /* executeCmd calls in progress */
    /* 0 outside a collected argument, 1 inside one, 2 inside one that has
     * logged ARG_MAXLEN. Set by expandArg; what is nested in a collected
     * argument belongs to it. */
    int32_t argCollecting;
    int32_t includeTick; /* includes run inside bodies by the current top-level command */
    IncludeLevel includes[MAX_INCLUDE_LEVELS];
    int32_t includeDepth;
    int32_t outputFd;
    uint32_t textMode;
    int32_t tooltipMode;
    int32_t tooltipLine;
    int32_t textFieldCount;
    int32_t keepTextFields; /* a check: text fields reach the scanner unreplaced */
    uint32_t startClock;
    uint32_t startTimes[4];
    ScanState scan;
    SearchPath textSearch;
#if ZQ_OUTPUT_BUFFER > 0
    PageBuffer page; /* last */
#endif
};

ZQ_BEGIN_DECLS
extern ZQ_EXPORT ZQ_Interpreter *inpr;
extern ZQ_EXPORT int32_t varValue;
extern ZQ_EXPORT int32_t bufStartIndex;
ZQ_END_DECLS

#endif
