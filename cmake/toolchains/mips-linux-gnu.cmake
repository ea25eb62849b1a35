# SPDX-License-Identifier: MIT
# 32-bit big-endian MIPS, o32 ABI (Debian's gcc-mips-linux-gnu). Test programs
# run under qemu-user with the cross C library as their root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(ZQ_TARGET_TRIPLE mips-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mips -L ${ZQ_TARGET_SYSROOT})
if(ZQ_TARGET_LIBRARY_PATH)
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -E LD_LIBRARY_PATH=${ZQ_TARGET_LIBRARY_PATH})
endif()
