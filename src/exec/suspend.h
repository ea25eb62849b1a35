// SPDX-License-Identifier: MIT
/* Suspension of a command around an include inside its body, and its replay. */
#ifndef ZQ_EXEC_SUSPEND_H
#define ZQ_EXEC_SUSPEND_H

#include "exec/result.h"
#include "tree/cmdtree.h"

ZQ_BEGIN_DECLS

/* The include command: EXEC_DONE, EXEC_TOO_DEEP or EXEC_SUSPENDED. */
int32_t zqIncludeFile(Cmd *cmd, const char *path, int32_t direct);
/* Called with each top-level command's result. */
void zqTopLevelDone(Cmd *cmd, int32_t result);
/* The slot of the command waiting for the file just left, output silenced
 * for its replay; -1 when none waits. */
int32_t zqBeginReplay(void);
/* Releases a replayed command unless it was suspended again. */
void zqEndReplay(int32_t slot, Cmd *cmd, int32_t result);
/* Releases the commands of suspensions left by a parse that ended early. */
void zqReleaseSuspensions(void);

ZQ_END_DECLS

#endif
