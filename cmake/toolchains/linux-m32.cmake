# SPDX-License-Identifier: MIT
# 32-bit x86 on a 64-bit x86 build machine (Debian's g++-12-multilib). The
# programs run natively, so this is not a cross build.
#
# g++-multilib itself conflicts with the ARM and MIPS cross compilers; the
# only thing it adds to g++-12-multilib is an "asm" link to the kernel
# headers, which serve 32-bit and 64-bit x86 alike. Provide that link here.
set(ZQ_M32_INCLUDE "${CMAKE_BINARY_DIR}/m32-include")
if(NOT EXISTS "${ZQ_M32_INCLUDE}/asm")
  file(MAKE_DIRECTORY "${ZQ_M32_INCLUDE}")
  file(CREATE_LINK /usr/include/x86_64-linux-gnu/asm "${ZQ_M32_INCLUDE}/asm" SYMBOLIC)
endif()
# The flags are command-line text: the folder is quoted for a build tree
# whose path holds blanks.
set(CMAKE_C_FLAGS_INIT "-m32 -isystem \"${ZQ_M32_INCLUDE}\"")
set(CMAKE_CXX_FLAGS_INIT "-m32 -isystem \"${ZQ_M32_INCLUDE}\"")
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
