/* SPDX-License-Identifier: MIT */
/* Included first when code that uses the C++ standard library is compiled
 * against musl's headers with g++'s own C++ headers, which are configured
 * for glibc: they test glibc's version and name glibc's locale type. Enough
 * for a compile check; nothing is linked. */
#define __GLIBC_PREREQ(major, minor) 0
#include <locale.h>
typedef locale_t __locale_t;
