// SPDX-License-Identifier: MIT
/* The executor's results. */
#ifndef ZQ_EXEC_RESULT_H
#define ZQ_EXEC_RESULT_H

#include <stdint.h>

/* What executeCmd and the actions it runs return. */
enum ExecResult : int32_t {
    EXEC_DONE = 0,
    EXEC_NO_COMMAND = -1,       /* a null command */
    EXEC_TOO_DEEP = -2,         /* MAX_CMD_DEPTH exceeded */
    EXEC_NO_ACTION = -3,        /* a required argument is missing, or the ID has no action */
    EXEC_SUSPENDED = -9,        /* suspended until an included file has been read */
};

#endif
