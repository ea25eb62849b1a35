# SPDX-License-Identifier: MIT
# The build machine's processor with musl as the C library (Debian's
# musl-tools). The programs run natively, so this is not a cross build.
#
# C goes through musl-gcc; C++ through g++ driven by the same specs file,
# which replaces glibc's headers, start files and libc with musl's. The
# specs file drops every standard include directory, g++'s C++ headers with
# them (-nostdinc++ says so outright): only code that needs no C++ runtime
# compiles, as the library must. There is no libstdc++ for musl, so CMake's
# compiler checks compile and do not link.
set(ZQ_MUSL_SPECS /usr/lib/x86_64-linux-musl/musl-gcc.specs)
if(NOT EXISTS ${ZQ_MUSL_SPECS})
  message(FATAL_ERROR "no musl specs file at ${ZQ_MUSL_SPECS} (Debian: musl-tools)")
endif()
set(CMAKE_C_COMPILER musl-gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_CXX_FLAGS_INIT "-specs=${ZQ_MUSL_SPECS} -nostdinc++")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
