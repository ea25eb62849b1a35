// SPDX-License-Identifier: MIT
/* The executor: running command trees and expanding their arguments; the
 * headers of the actions it runs come with it. */
#ifndef ZQ_EXEC_H
#define ZQ_EXEC_H

#include "base/interp.h"
#include "exec/buffer.h"
#include "exec/evaluate.h"
#include "exec/lookup.h"
#include "exec/output.h"
#include "exec/query.h"
#include "exec/suspend.h"
#include "tree/cmdtree.h"

ZQ_BEGIN_DECLS

int32_t executeCmd(Cmd *cmd, int32_t direct);
int32_t expandArg(Arg *arg, uint32_t flags, int32_t direct);

/* Runs the command that waits for the file just left, if one does. */
void zqResumeWaiting(void);

ZQ_END_DECLS

#endif
