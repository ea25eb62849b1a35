# SPDX-License-Identifier: MIT
# 32-bit ARM, hard-float ABI (Debian's gcc-arm-linux-gnueabihf). Test programs
# run under qemu-user with the cross C library as their root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(ZQ_TARGET_TRIPLE arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${ZQ_TARGET_SYSROOT})
if(ZQ_TARGET_LIBRARY_PATH)
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -E LD_LIBRARY_PATH=${ZQ_TARGET_LIBRARY_PATH})
endif()
