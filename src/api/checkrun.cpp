// SPDX-License-Identifier: MIT
// The checker's way into the library, and the releases the tests make
// between cases: built only into the static variants that the checker and
// the tests link, not into the shipped library.
#include "api/api.h"
#include "api/checkrun.h"
#include "exec/exec.h"
#include "grammar/parse.h"
#include "source/source.h"

ZQ_Interpreter *zqCreateForCheck(const ZQ_Callbacks *callbacks) { return zqNewInterpreter(callbacks); }

int32_t zqCheckTemplate(ZQ_Interpreter *interp, const char *path, int32_t outputFd, const struct ZqParseSeam *seam) {
    if (inpr) return -3;
    zqBeginRun(interp, outputFd);
    interp->keepTextFields = 1;
    interp->scan.seam = seam;
    int32_t result = -1;
    if (doInclude(path) >= 0) {
        result = doParse();
        zqReleaseSuspensions();
        zqCloseAllIncludes();
    }
    zqFlushOut();
    interp->keepTextFields = 0;
    inpr = nullptr;
    return result;
}

void zqReleaseSpareRecord(void) {
    zqFree(zqSpareRecord);
    zqSpareRecord = nullptr;
}

void zqReleaseSpareBuffers(void) {
    for (int32_t i = 0; i < MAX_INCLUDE_LEVELS; ++i) {
        if (zqSpareBuffers[i]) vexlo__delete_buffer(zqSpareBuffers[i]);
        zqSpareBuffers[i] = nullptr;
    }
}
