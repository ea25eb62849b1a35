# SPDX-License-Identifier: MIT
# Shared part of the cross toolchain files: Debian's cross compilers are
# named after their target triple and keep the target's C library under
# /usr/<triple>. Programs (flex, bison) are the build machine's; libraries
# and headers only the target's.
set(ZQ_TARGET_SYSROOT /usr/${ZQ_TARGET_TRIPLE})
set(CMAKE_C_COMPILER ${ZQ_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZQ_TARGET_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH ${ZQ_TARGET_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
