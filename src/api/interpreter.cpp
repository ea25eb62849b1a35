// SPDX-License-Identifier: MIT
// The exported functions of the library and the run driver.
#include <stdio.h>
#include <string.h>

#include "api/api.h"
#include "exec/exec.h"
#include "grammar/parse.h"
#include "source/source.h"
#include "textdb/textdb.h"
#include "vars/vars.h"

ZQ_Interpreter *inpr = nullptr;
int32_t varValue = 0;
int32_t bufStartIndex = 0;

// The record of the last destroyed interpreter, kept for the next Create: a
// CGI makes one per request, and a block of this size is one that the C
// library's allocator serves only after merging every small block freed
// since (the rows of the last request's queries).
ZQ_Interpreter *zqSpareRecord = nullptr;

// The decorated text of ZQ_Interpreter_LookupDBField, which needs no
// record: process-wide, overwritten by the next decorated lookup.
static char decorationBuf[TEXTDB_DECORATION_SIZE];

// The page buffer's bytes are written before they are read: a record
// reused needs no zero fill there.
#if ZQ_OUTPUT_BUFFER > 0
#define ZQ_RECORD_FILLED offsetof(ZQ_Interpreter, page.bytes)
#else
#define ZQ_RECORD_FILLED sizeof(ZQ_Interpreter)
#endif

static ZQ_Interpreter *newRecord(void) {
    ZQ_Interpreter *interp = zqSpareRecord;
    if (!interp) return static_cast<ZQ_Interpreter *>(zqCalloc(1, sizeof *interp));
    zqSpareRecord = nullptr;
    memset(interp, 0, ZQ_RECORD_FILLED);
    return interp;
}

static void releaseRecord(ZQ_Interpreter *interp) {
    if (zqSpareRecord) zqFree(interp);
    else zqSpareRecord = interp;
}

// The state of a record between runs: nothing open, no log mode yet.
static void resetRunState(ZQ_Interpreter *interp) {
    interp->includeDepth = -1;
    interp->bodyDepth = -1;
    interp->suspendTop = -1;
    // A replay cut short in the previous run must not silence this one.
    interp->skipOutput = 0;
    interp->execDepth = 0;
}

ZQ_Interpreter *zqNewInterpreter(const ZQ_Callbacks *callbacks) {
    ZQ_Interpreter *interp = newRecord();
    if (!interp) return nullptr;
    interp->callbacks = static_cast<ZQ_Callbacks *>(zqMalloc(sizeof *interp->callbacks));
    if (!interp->callbacks) {
        releaseRecord(interp);
        return nullptr;
    }
    *interp->callbacks = *callbacks;
    resetRunState(interp);
    interp->scan.seam = &zqRunSeam;
    interp->tooltipMode = -1;
    return interp;
}

static ZQ_Interpreter *createCall(const ZQ_Callbacks *callbacks) {
    if (!callbacks || !callbacks->openTemplate || !callbacks->fQuery || !callbacks->getError) {
        zqLog(MSG_CREATE_NO_CALLBACKS);
        return nullptr;
    }
    ZQ_Interpreter *interp = zqNewInterpreter(callbacks);
    if (!interp) {
        zqLog(MSG_CREATE_NO_MEMORY);
        return nullptr;
    }
    interp->tooltipMode = getTooltipVar();
    if (interp->tooltipMode != -1) zqOpenLog(interp->tooltipMode);
    return interp;
}

static int32_t destroyCall(ZQ_Interpreter *interp) {
    zqCloseLog();
    if (!interp) return 0;
    destroyLocalVarList(&interp->requestVars);
    destroyTree(&interp->varTree);
    zqFree(interp->callbacks);
    zqFree(interp->argBuffer.text);
    releaseRecord(interp);
    return 0;
}

void zqBeginRun(ZQ_Interpreter *interp, int32_t outputFd) {
    inpr = interp;
    interp->outputFd = outputFd;
    resetRunState(interp);
    interp->scan.seam = &zqRunSeam;
    // The mappings searched in an earlier run may have changed since.
    interp->textSearch.tree = nullptr;
    zqScannerReset();
}

static int32_t runCall(ZQ_Interpreter *interp, const char *path, int32_t outputFd) {
    if (!interp || !path) {
        zqLog(MSG_RUN_INVALID);
        return ZQ_RUN_INVALID;
    }
    if (inpr) {
        zqLog(MSG_RUN_BUSY);
        return ZQ_RUN_BUSY;
    }
    zqBeginRun(interp, outputFd);
    interp->textFieldCount = 0;

    if (logfileBuf)
        interp->startClock = zqTimes(&interp->startTimes[0], &interp->startTimes[1], &interp->startTimes[2],
                                     &interp->startTimes[3]);

    int32_t result = ZQ_RUN_OK;
    if (doInclude(path) < 0) {
        result = ZQ_RUN_NO_TEMPLATE;
    } else {
        if (doParse() != 0) result = ZQ_RUN_PARSE_ERROR;
        // A parse that ended early leaves files open and commands suspended.
        zqReleaseSuspensions();
        zqCloseAllIncludes();
    }
    zqFlushOut();

    if (logfileBuf) {
        uint32_t t[4];
        uint32_t clock = zqTimes(&t[0], &t[1], &t[2], &t[3]);
        zqLog(MSG_RUN_STATISTICS, path,
              static_cast<unsigned long>(static_cast<uint32_t>((clock - interp->startClock) * 10u)),
              static_cast<unsigned long>(static_cast<uint32_t>((t[0] - interp->startTimes[0]) * 10u)),
              static_cast<unsigned long>(static_cast<uint32_t>((t[1] - interp->startTimes[1]) * 10u)),
              interp->textFieldCount);
    }
    inpr = nullptr;
    return result;
}

// The index runs from behind the "[" to the first "]" or the end.
static size_t indexLength(const char *index) {
    const char *close = strchr(index, ']');
    return close ? static_cast<size_t>(close - index) : strlen(index);
}

// "a[-]" and "a[+]" would name the array's bookkeeping entries.
static bool namesBookkeeping(const char *bracket) {
    return bracket && (bracket[1] == '-' || bracket[1] == '+') && indexLength(bracket + 1) == 1;
}

// "lst[2]" is index 2 of the array "lst[": the array name runs to the first
// "[", the index to the first "]" behind it; the rest is ignored.
static VarNode *storeArrayEntry(ZQ_Interpreter *interp, const char *name, const char *bracket, const char *value) {
    size_t nameLen = static_cast<size_t>(bracket - name) + 1;
    const char *index = bracket + 1;
    size_t indexLen = indexLength(index);
    char *copy = static_cast<char *>(zqMalloc(nameLen + indexLen + 2));
    if (!copy) return nullptr;
    memcpy(copy, name, nameLen);
    copy[nameLen] = '\0';
    memcpy(copy + nameLen + 1, index, indexLen);
    copy[nameLen + 1 + indexLen] = '\0';
    VarNode *entry = insertArray(&interp->varTree, copy, copy + nameLen + 1, value, 1);
    zqFree(copy);
    return entry;
}

static int32_t setVariableCall(ZQ_Interpreter *interp, const char *name, const char *value) {
    if (!interp) {
        if (inpr) zqLog(MSG_NO_INTERPRETER, "ZQ_Interpreter_SetVariable");
        return ZQ_SET_INVALID;
    }
    if (!name || !value) return ZQ_SET_INVALID;
    const char *bracket = strchr(name, '[');
    if (namesBookkeeping(bracket)) return ZQ_SET_INVALID;
    // Request values may hold passwords: the log gets a mask that says nothing
    // about them.
    zqLog(MSG_VARIABLE_SET, name);
    if (strcmp(name, "lang") == 0) zqSelectLanguage(value);

    if (!bracket) {
        int32_t result = insertLocalVar(&interp->requestVars, name, value);
        if (result < 0) zqLog(MSG_FUNCTION_NO_MEMORY, "ZQ_Interpreter_SetVariable");
        return result;
    }
    if (storeArrayEntry(interp, name, bracket, value)) return ZQ_SET_OK;
    if (inpr) zqLog(MSG_FUNCTION_NO_MEMORY, "ZQ_Interpreter_SetVariable");
    return ZQ_SET_INVALID;
}

static int32_t clearVariablesCall(ZQ_Interpreter *interp) {
    if (!interp) {
        zqLog(MSG_NO_INTERPRETER, "ZQ_Interpreter_ClearVariables");
        return -1;
    }
    // Array entries set by the host live in the variable tree and stay.
    destroyLocalVarList(&interp->requestVars);
    return 0;
}

static int32_t setLanguageCall(const char *lang) { return zqSelectLanguage(lang); }

static const char *lookupDBFieldCall(const char *key) {
    const char *text = lookupDBField(key);
    // The mode is read afresh from the kernel command line at every call, not
    // taken from an interpreter record.
    if (text && getTooltipVar() == 2) {
        snprintf(decorationBuf, sizeof decorationBuf, "-=%s {?%s?}=-", text, key);
        return decorationBuf;
    }
    return text;
}

// The public functions.

extern "C" ZQ_EXPORT ZQ_Interpreter *ZQ_Interpreter_Create(const ZQ_Callbacks *callbacks) {
    ZQ_ALLOC_SCOPE("ZQ_Interpreter_Create");
    return createCall(callbacks);
}

extern "C" ZQ_EXPORT int32_t ZQ_Interpreter_Destroy(ZQ_Interpreter *interp) {
    return destroyCall(interp);
}

extern "C" ZQ_EXPORT int32_t ZQ_Interpreter_Run(ZQ_Interpreter *interp, const char *path, int32_t outputFd) {
    return runCall(interp, path, outputFd);
}

extern "C" ZQ_EXPORT int32_t ZQ_Interpreter_SetVariable(ZQ_Interpreter *interp, const char *name, const char *value) {
    return setVariableCall(interp, name, value);
}

extern "C" ZQ_EXPORT int32_t ZQ_Interpreter_ClearVariables(ZQ_Interpreter *interp) {
    return clearVariablesCall(interp);
}

extern "C" ZQ_EXPORT int32_t ZQ_Interpreter_SetLanguage(const char *lang) {
    return setLanguageCall(lang);
}

extern "C" ZQ_EXPORT const char *ZQ_Interpreter_LookupDBField(const char *key) {
    return lookupDBFieldCall(key);
}
