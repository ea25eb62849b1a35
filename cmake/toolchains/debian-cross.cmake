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

# ZQ_TARGET_PACKAGES: a folder with Debian packages of the target unpacked
# into it (scripts/ci-cross.sh makes one from the armhf packages of SQLite,
# crypt(3), the crypto libraries and libfcgi). Its libraries and headers
# are the target's too. ZQ_TARGET_LIBRARY_PATH is where a program run
# under qemu-user finds its libraries.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZQ_TARGET_PACKAGES)
if(ZQ_TARGET_PACKAGES)
  list(APPEND CMAKE_FIND_ROOT_PATH ${ZQ_TARGET_PACKAGES})
  set(CMAKE_LIBRARY_ARCHITECTURE ${ZQ_TARGET_TRIPLE})
  set(ZQ_TARGET_LIBRARY_PATH ${ZQ_TARGET_PACKAGES}/usr/lib/${ZQ_TARGET_TRIPLE}:${ZQ_TARGET_PACKAGES}/lib/${ZQ_TARGET_TRIPLE})
  foreach(lang C CXX)
    set(CMAKE_${lang}_FLAGS_INIT "${CMAKE_${lang}_FLAGS_INIT} -isystem ${ZQ_TARGET_PACKAGES}/usr/include/${ZQ_TARGET_TRIPLE} -isystem ${ZQ_TARGET_PACKAGES}/usr/include")
  endforeach()
  foreach(kind EXE SHARED MODULE)
    foreach(dir usr/lib lib)
      set(CMAKE_${kind}_LINKER_FLAGS_INIT
          "${CMAKE_${kind}_LINKER_FLAGS_INIT} -L${ZQ_TARGET_PACKAGES}/${dir}/${ZQ_TARGET_TRIPLE} -Wl,-rpath-link,${ZQ_TARGET_PACKAGES}/${dir}/${ZQ_TARGET_TRIPLE}")
    endforeach()
  endforeach()
endif()
