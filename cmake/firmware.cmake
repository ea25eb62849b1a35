# SPDX-License-Identifier: MIT
# The options of a firmware build, in one place: the OpenWrt and Buildroot
# recipes (dist/) load this file with `cmake -C cmake/firmware.cmake`, and
# so does CI's cross build (scripts/ci-cross.sh). A -D on the same command
# line overrides any of them.
#
# No tests, benchmarks or fuzz targets; SQLite shared, as the firmware's
# other users of it load it anyway; the device's real fixed paths;
# optimised for size. Which programs: a cross build's default (zqcgi and
# zqfcgi where the target has SQLite, else none) or the recipe's
# ZQ_PROGRAMS.
set(CMAKE_BUILD_TYPE MinSizeRel CACHE STRING "")
set(ZQ_BUILD_TESTS OFF CACHE BOOL "")
set(ZQ_BUILD_BENCH OFF CACHE BOOL "")
set(ZQ_BUILD_FUZZ OFF CACHE BOOL "")
set(ZQ_ROOT_PREFIX "" CACHE STRING "")
set(ZQ_HOST_STATIC_SQLITE OFF CACHE BOOL "")
