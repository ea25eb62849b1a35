// The exported interpreter functions and the run driver.
#include <string.h>

#include "interface/interp.h"
#include "interface/checkrun.h"
#include "exec/exec.h"
#include "grammar/parse.h"
#include "source/source.h"
#include "vars/vars.h"

// Creates, runs and destroys interpreters. A run makes its interpreter current in inpr, resets
// what the previous run left, pushes the main template with doInclude and lets doParse drive the
// commands through zqSeam; suspensions and includes are released before inpr is cleared. inpr is
// shared by the whole process, so one run or check can be active at a time. zqCheckTemplate takes
// the same path with the caller's seam.
ZQ_Interpreter *inpr = nullptr;
int32_t varValue = 0;
int32_t bufStartIndex = 0;

// The record of the last destroyed interpreter, kept for the next Create: a
// CGI makes one per request, and a block of this size is one that the C
// library's allocator serves only after merging every small block freed
// since (the rows of the last request's queries).
static ZQ_Interpreter *spareRecord = nullptr;

// Returns an all-zero record either way. The spare leaves its slot first, so two live interpreters
// cannot share it, and the memset clears the pointers that ZQ_Interpreter_Destroy freed but left
// in the record.
static ZQ_Interpreter *newRecord(void) {
    ZQ_Interpreter *interp = spareRecord;
    if (!interp) return static_cast<ZQ_Interpreter *>(zqCalloc(1, sizeof *interp));
    spareRecord = nullptr;
    memset(interp, 0, sizeof *interp);
    return interp;
}

// One record is kept at most: starting from an empty slot, the first of two destroyed interpreters
// becomes the spare and the second is freed.
static void releaseRecord(ZQ_Interpreter *interp) {
    if (spareRecord) zqFree(interp);
    else spareRecord = interp;
}

void zqReleaseSpareRecord(void) {
    zqFree(spareRecord);
    spareRecord = nullptr;
}

extern "C" ZQ_EXPORT ZQ_Interpreter *ZQ_Interpreter_Create(const ZQ_Callbacks *callbacks) {
    // Checked once here, since doInclude and doQuery call their callbacks without a test.
    if (!callbacks || !callbacks->openTemplate || !callbacks->fQuery || !callbacks->getError) {
        zqLog("vexlo - ERROR in ZQ_Interpreter_Create: no valid callbacks!\n");
        return nullptr;
    }
    ZQ_Interpreter *interp = newRecord();
    if (!interp) {
        zqLog("vexlo - ERROR in ZQ_Interpreter_Create: NO MEMORY!\n");
        return nullptr;
    }
    interp->callbacks = static_cast<ZQ_Callbacks *>(zqMalloc(sizeof *interp->callbacks));
    if (!interp->callbacks) {
        zqLog("vexlo - ERROR in ZQ_Interpreter_Create: NO MEMORY!\n");
        releaseRecord(interp);
        return nullptr;
    }
    *interp->callbacks = *callbacks;
    // -1 means no level is open: doInclude opens level includeDepth + 1, so the main template
    // lands in level 0.
    interp->includeDepth = -1;
    interp->bodyDepth = -1;
    interp->suspendTop = -1;
    interp->tooltipMode = getTooltipVar();
    interp->textFieldCount = 0;
    if (interp->tooltipMode != -1) zqOpenLog(interp->tooltipMode);
    return interp;
}

extern "C" ZQ_EXPORT int32_t ZQ_Interpreter_Destroy(ZQ_Interpreter *interp) {
    zqCloseLog();
    if (!interp) return 0;
    destroyLocalVarList(&interp->requestVars);
    destroyTree(&interp->varTree);
    zqFree(interp->callbacks);
    zqFree(interp->argBuffer.text);
    releaseRecord(interp);
    return 0;
}

extern "C" ZQ_EXPORT int32_t ZQ_Interpreter_Run(ZQ_Interpreter *interp, const char *path, int32_t outputFd) {
    if (!interp || !path) {
        zqLog("vexlo - ERROR in ZQ_Interpreter_Run: no valid interpreter-struct or input-path!\n");
        return -2;
    }
    // Tested before any field is written, so a callback that starts a nested run gets -3 and the
    // outer run goes on unchanged.
    if (inpr) {
        zqLog("vexlo - ERROR in ZQ_Interpreter_Run: illegal multiple instances!\n");
        return -3;
    }
    inpr = interp;
    interp->outputFd = outputFd;
    interp->includeDepth = -1;
    interp->bodyDepth = -1;
    interp->suspendTop = -1;
    interp->textFieldCount = 0;
    // A replay cut short in the previous run must not silence this one.
    interp->skipOutput = 0;
    interp->execDepth = 0;
    zqScannerReset();

    if (logfileBuf)
        interp->startClock = zqTimes(&interp->startTimes[0], &interp->startTimes[1], &interp->startTimes[2],
                                     &interp->startTimes[3]);

    int32_t result = 0;
    if (doInclude(path, 0) < 0) {
        result = -1;
    } else {
        if (doParse() != 0) result = -4;
        // A parse that ended early leaves files open and commands suspended.
        zqReleaseSuspensions();
        // Needed after a complete parse too: doExclude leaves level 0 in place with its file name,
        // which is freed here.
        zqCloseAllIncludes();
    }
    zqFlushOut();

    if (logfileBuf) {
        uint32_t t[4];
        // The unsigned differences below survive a wrap of the tick counter: from 4294967290 to 10
        // is 16 ticks, logged as 160 ms.
        uint32_t clock = zqTimes(&t[0], &t[1], &t[2], &t[3]);
        zqLog("vexlo - %s: Real Time %lums, User Time %lums, System Time %lums - %d HTML-Text-Fields parsed\n", path,
              static_cast<unsigned long>(static_cast<uint32_t>((clock - interp->startClock) * 10u)),
              static_cast<unsigned long>(static_cast<uint32_t>((t[0] - interp->startTimes[0]) * 10u)),
              static_cast<unsigned long>(static_cast<uint32_t>((t[1] - interp->startTimes[1]) * 10u)),
              interp->textFieldCount);
    }
    inpr = nullptr;
    return result;
}

// Unlike ZQ_Interpreter_Create, it tests no callbacks, logs nothing and opens no log; callbacks
// must not be null.
ZQ_Interpreter *zqCreateForCheck(const ZQ_Callbacks *callbacks) {
    ZQ_Interpreter *interp = newRecord();
    if (!interp) return nullptr;
    interp->callbacks = static_cast<ZQ_Callbacks *>(zqMalloc(sizeof *interp->callbacks));
    if (!interp->callbacks) {
        releaseRecord(interp);
        return nullptr;
    }
    *interp->callbacks = *callbacks;
    interp->includeDepth = -1;
    interp->bodyDepth = -1;
    interp->suspendTop = -1;
    interp->tooltipMode = -1;
    return interp;
}

// Returns the parser's own 0, 1 or 2 where ZQ_Interpreter_Run turns a nonzero result into -4; -1
// when the template cannot be included, -3 while another run is active.
int32_t zqCheckTemplate(ZQ_Interpreter *interp, const char *path, int32_t outputFd, const struct ZqParseSeam *seam) {
    if (inpr) return -3;
    inpr = interp;
    interp->outputFd = outputFd;
    interp->includeDepth = -1;
    interp->bodyDepth = -1;
    interp->suspendTop = -1;
    interp->skipOutput = 0;
    interp->execDepth = 0;
    interp->keepTextFields = 1;
    zqScannerReset();
    const struct ZqParseSeam *saved = zqSeam;
    zqSeam = seam;
    int32_t result = -1;
    if (doInclude(path, 0) >= 0) {
        result = doParse();
        zqReleaseSuspensions();
        zqCloseAllIncludes();
    }
    // Restored whether or not the template opened; otherwise later runs would report to the
    // caller's seam.
    zqSeam = saved;
    zqFlushOut();
    interp->keepTextFields = 0;
    inpr = nullptr;
    return result;
}
