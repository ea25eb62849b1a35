// SPDX-License-Identifier: MIT
// Suspension and replay. An include inside a body cannot be read in the
// middle of the command: the command is suspended, the file is pushed and
// read, and when it ends the command is run again from its start with the
// page silenced up to that include, whose text has been written meanwhile.
#include "exec/suspend.h"
#include "source/source.h"

int32_t zqIncludeFile(Cmd *cmd, const char *path, int32_t direct) {
    ZQ_Interpreter *ip = inpr;
    bool inBody = direct && ip->bodyDepth >= 0;
    int32_t tick = inBody ? ++ip->includeTick : 0;
    if (ip->skipOutput) {
        // A replay: everything before the suspending include, other includes
        // among it, reached the page in an earlier pass.
        if (inBody && ip->suspendTop >= 0 && ip->suspensions[ip->suspendTop].includeCmd == cmd &&
            ip->suspensions[ip->suspendTop].includeTick == tick) {
            ip->skipOutput = 0;
            --ip->suspendTop;
        }
        return 0;
    }
    if (!inBody) {
        // Outside bodies, and in values, which cannot be suspended: the file
        // follows the current top-level command.
        doInclude(path);
        return 0;
    }
    if (ip->suspendTop > MAX_SUSPENSIONS - 2) {
        zqLog(MSG_MAX_CMD_DEPTH, zqCurrentFileName());
        return EXEC_TOO_DEEP;
    }
    Suspension &s = ip->suspensions[++ip->suspendTop];
    s.resumeCmd = nullptr;
    s.includeCmd = cmd;
    s.includeTick = tick;
    if (doInclude(path) < 0) {
        --ip->suspendTop;
        return 0;
    }
    s.includeLevel = ip->includeDepth - 1;
    return EXEC_SUSPENDED;
}

void zqTopLevelDone(Cmd *cmd, int32_t result) {
    ZQ_Interpreter *ip = inpr;
    if (result == EXEC_SUSPENDED) {
        // The command is kept to be run again when its file has been read.
        if (ip->suspendTop >= 0) ip->suspensions[ip->suspendTop].resumeCmd = cmd;
        return;
    }
    if (ip->skipOutput) {
        // The replay never reached its include again (fewer rows, another
        // branch): end it with the command instead of silencing what follows.
        ip->skipOutput = 0;
        if (ip->suspendTop >= 0 && ip->suspensions[ip->suspendTop].resumeCmd == cmd) --ip->suspendTop;
    }
}

int32_t zqBeginReplay(void) {
    ZQ_Interpreter *ip = inpr;
    if (!ip || ip->suspendTop < 0 || ip->suspensions[ip->suspendTop].includeLevel != ip->includeDepth) return -1;
    ip->skipOutput = 1;
    return ip->suspendTop;
}

void zqEndReplay(int32_t slot, Cmd *cmd, int32_t result) {
    if (result == EXEC_SUSPENDED) return;
    // The slot must not keep a pointer to the destroyed command.
    if (inpr->suspensions[slot].resumeCmd == cmd) inpr->suspensions[slot].resumeCmd = nullptr;
    destroyCmd(&cmd);
}

void zqReleaseSuspensions(void) {
    ZQ_Interpreter *ip = inpr;
    for (int32_t i = ip->suspendTop; i >= 0; --i) {
        Cmd *cmd = ip->suspensions[i].resumeCmd;
        bool seen = false;
        for (int32_t j = i + 1; j <= ip->suspendTop; ++j) seen = seen || ip->suspensions[j].resumeCmd == cmd;
        if (cmd && !seen) destroyCmd(&cmd);
    }
    ip->suspendTop = -1;
    ip->skipOutput = 0;
}
