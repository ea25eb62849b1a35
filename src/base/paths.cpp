// SPDX-License-Identifier: MIT
// The root prefix of every fixed path, chosen when the library is built.
#include "base/common.h"

#ifndef ZQ_ROOT_PREFIX
#define ZQ_ROOT_PREFIX ""
#endif

const char zqRootPrefix[] = ZQ_ROOT_PREFIX;
