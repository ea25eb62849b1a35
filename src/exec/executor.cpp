// Placeholder executor.
#include "exec/exec.h"

int32_t executeCmd(Cmd *cmd, int32_t direct) {
    (void)direct;
    return cmd ? 0 : -1;
}
void zqReleaseSuspensions(void) {}
