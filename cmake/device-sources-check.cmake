# SPDX-License-Identifier: MIT
# Compiles the device programs' sources (zqcgi, zqfcgi and the host code
# they share) against the target C library's headers, without linking: for
# a C library whose SQLite, crypt and libfcgi are not at hand (musl here).
# The host code is compiled once for each crypto library whose headers are
# at hand. A compile error fails the build.
#
# The libraries' own headers hold nothing that depends on the C library, so
# the build machine's copies stand in (SQLite, libfcgi, the crypto
# libraries): symbolic links to just these, searched after the target's C
# library, so that every other header comes from it. Where that has no
# crypt.h (Debian's musl), musl's declarations stand in for it. Sources that
# include C++ standard headers get g++'s own, which are configured for glibc.
include(CheckIncludeFile)
include(CheckIncludeFileCXX)
include(CheckSymbolExists)

set(dir ${PROJECT_SOURCE_DIR}/tools)
file(GLOB_RECURSE host_sources CONFIGURE_DEPENDS ${dir}/zqhost/*.cpp)
file(GLOB_RECURSE program_sources CONFIGURE_DEPENDS ${dir}/zqcgi/*.cpp ${dir}/zqfcgi/*.cpp)
# Only where the C library names its math library, as zqcgi decides.
check_symbol_exists(LIBM_SO gnu/lib-names.h ZQ_HAVE_LIBM_SO)
if(NOT ZQ_HAVE_LIBM_SO)
  list(REMOVE_ITEM program_sources ${dir}/zqcgi/lazy_math.cpp)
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

# A header named without ".h" is a C++ standard header. Where the sources
# include one and the compiler has none of its own (the musl specs file
# drops them), g++'s are added, before the C library's headers, which they
# include next.
set(cxx_options)
file(GLOB_RECURSE device_headers ${dir}/common/*.h ${dir}/zqhost/*.h ${dir}/zqcgi/*.h ${dir}/zqfcgi/*.h)
set(cxx_headers OFF)
foreach(file IN LISTS host_sources program_sources device_headers)
  file(STRINGS ${file} includes REGEX "^#include <[a-z_]+>")
  if(includes)
    set(cxx_headers ON)
  endif()
endforeach()
check_include_file_cxx(cstddef ZQ_TARGET_HAS_CXX_HEADERS)
if(cxx_headers AND NOT ZQ_TARGET_HAS_CXX_HEADERS)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -xc++ -E -v /dev/null OUTPUT_QUIET ERROR_VARIABLE search)
  string(REGEX MATCHALL "\n [^\n]*/c\\+\\+/[^\n]*" cxx_dirs "${search}")
  list(TRANSFORM cxx_dirs STRIP)
  if(NOT cxx_dirs)
    message(FATAL_ERROR "the device programs' sources include C++ standard headers, and g++'s were not found")
  endif()
  message(STATUS "The device programs' sources include C++ standard headers: compiled with ${cxx_dirs}")
  list(TRANSFORM cxx_dirs PREPEND "SHELL:-isystem " OUTPUT_VARIABLE cxx_options)
  list(APPEND cxx_options "SHELL:-include ${CMAKE_CURRENT_LIST_DIR}/musl/cxx-headers-on-musl.h")
endif()

# The settings that the programs' own CMakeLists.txt give them: the
# library's C++ subset, the version, where the texts lie, the command-line
# helpers without the standard library, the crypto library.
function(zq_device_objects name)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PRIVATE ${dir}/common ${dir}/zqhost ${PROJECT_SOURCE_DIR}/include)
  target_compile_options(${name} PRIVATE ${cxx_options} "SHELL:-idirafter ${headers}/common"
    "SHELL:-idirafter ${headers}/arch" -fno-exceptions -fno-rtti -fno-threadsafe-statics -Wall -Wextra)
  target_compile_definitions(${name} PRIVATE ZQ_VERSION_TEXT="${PROJECT_VERSION}"
    "ZQ_HOST_TEXT_ROOT=\"${ZQ_ROOT_PREFIX}\"")
endfunction()
zq_device_objects(zq_device_programs ${program_sources})
target_compile_definitions(zq_device_programs PRIVATE ZQ_CLI_NO_STD)
set(cryptos MBEDTLS OPENSSL)
set(crypto_headers mbedtls/sha256.h openssl/sha.h)
foreach(crypto header IN ZIP_LISTS cryptos crypto_headers)
  if(EXISTS /usr/include/${header})
    string(TOLOWER ${crypto} lower)
    zq_device_objects(zq_device_zqhost_${lower} ${host_sources})
    target_compile_definitions(zq_device_zqhost_${lower} PRIVATE ZQ_CRYPTO_${crypto})
  else()
    message(STATUS "No /usr/include/${header}: the host code is not compiled for it")
  endif()
endforeach()
