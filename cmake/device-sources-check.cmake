# SPDX-License-Identifier: MIT
# Compiles the device programs' sources (zqcgi, zqfcgi and the host code
# they share) against the target C library's headers, without linking: for
# a C library whose SQLite, crypt and libfcgi are not at hand (musl here).
# A compile error fails the build.
#
# The libraries' own headers hold nothing that depends on the C library, so
# the build machine's copies stand in (SQLite, libfcgi, the crypto
# libraries): symbolic links to just these, searched after the target's C
# library, so that every other header comes from it. Where that has no crypt.h (Debian's musl), musl's
# declarations stand in for it. Sources that still use the C++ standard
# library get g++'s own C++ headers, which are configured for glibc.
include(CheckIncludeFile)
include(CheckSymbolExists)

set(dir ${PROJECT_SOURCE_DIR}/tools)
file(GLOB_RECURSE ZQ_DEVICE_SOURCES CONFIGURE_DEPENDS ${dir}/zqhost/*.cpp ${dir}/zqcgi/*.cpp ${dir}/zqfcgi/*.cpp)
# Only where the C library names its math library, as zqcgi decides.
check_symbol_exists(LIBM_SO gnu/lib-names.h ZQ_HAVE_LIBM_SO)
if(NOT ZQ_HAVE_LIBM_SO)
  list(REMOVE_ITEM ZQ_DEVICE_SOURCES ${dir}/zqcgi/lazy_math.cpp)
endif()

set(headers ${CMAKE_BINARY_DIR}/device-headers)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-multiarch OUTPUT_VARIABLE multiarch
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
file(REMOVE_RECURSE ${headers})
file(MAKE_DIRECTORY ${headers}/common ${headers}/arch)
# The multiarch folder holds the parts that differ by target (OpenSSL's
# configuration).
foreach(name IN ITEMS sqlite3.h fcgiapp.h openssl mbedtls psa)
  if(EXISTS /usr/include/${name})
    file(CREATE_LINK /usr/include/${name} ${headers}/common/${name} SYMBOLIC)
  endif()
  if(multiarch AND EXISTS /usr/include/${multiarch}/${name})
    file(CREATE_LINK /usr/include/${multiarch}/${name} ${headers}/arch/${name} SYMBOLIC)
  endif()
endforeach()
check_include_file(crypt.h ZQ_TARGET_HAS_CRYPT_H)
if(NOT ZQ_TARGET_HAS_CRYPT_H)
  file(CREATE_LINK ${CMAKE_CURRENT_LIST_DIR}/musl/crypt.h ${headers}/common/crypt.h SYMBOLIC)
endif()

add_library(zq_device_sources OBJECT ${ZQ_DEVICE_SOURCES})
target_include_directories(zq_device_sources PRIVATE ${dir}/common ${dir}/zqhost ${PROJECT_SOURCE_DIR}/include)
# The C++ subset of the device programs: no exceptions, no RTTI.
target_compile_options(zq_device_sources PRIVATE "SHELL:-idirafter ${headers}/common"
  "SHELL:-idirafter ${headers}/arch" -fno-exceptions -fno-rtti -Wall -Wextra)
target_compile_definitions(zq_device_sources PRIVATE ZQ_VERSION_TEXT="${PROJECT_VERSION}"
  "ZQ_HOST_TEXT_ROOT=\"${ZQ_ROOT_PREFIX}\"")

# A header named without ".h" is one of the C++ standard library's. Where
# the sources include one and the compiler has none of its own (the specs
# file drops them), g++'s C++ headers are added, before the C library's
# headers, which they include next.
include(CheckIncludeFileCXX)
file(GLOB_RECURSE device_headers ${dir}/common/*.h ${dir}/zqhost/*.h ${dir}/zqcgi/*.h ${dir}/zqfcgi/*.h)
set(cxx_library OFF)
foreach(file IN LISTS ZQ_DEVICE_SOURCES device_headers)
  file(STRINGS ${file} includes REGEX "^#include <[a-z_]+>")
  if(includes)
    set(cxx_library ON)
  endif()
endforeach()
check_include_file_cxx(cstddef ZQ_TARGET_HAS_CXX_HEADERS)
if(cxx_library AND NOT ZQ_TARGET_HAS_CXX_HEADERS)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -xc++ -E -v /dev/null OUTPUT_QUIET ERROR_VARIABLE search)
  string(REGEX MATCHALL "\n [^\n]*/c\\+\\+/[^\n]*" cxx_dirs "${search}")
  list(TRANSFORM cxx_dirs STRIP)
  if(NOT cxx_dirs)
    message(FATAL_ERROR "the device programs' sources use the C++ standard library, and g++'s C++ headers were not found")
  endif()
  message(STATUS "The device programs' sources use the C++ standard library: compiled with ${cxx_dirs}")
  list(TRANSFORM cxx_dirs PREPEND "SHELL:-isystem ")
  target_compile_options(zq_device_sources PRIVATE ${cxx_dirs}
    "SHELL:-include ${CMAKE_CURRENT_LIST_DIR}/musl/cxx-headers-on-musl.h")
endif()
