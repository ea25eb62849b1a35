// SPDX-License-Identifier: MIT
// SQLite's math functions, with the math library loaded at their first use.
//
// Only SQL's math functions need the math library, and a page rarely calls
// one; loading it on every start costs more than the page's own work. These
// definitions take the place of the library's for the SQLite linked in, so
// the program does not need it at start (linked --as-needed). A SQLite that
// needs a function not listed here links the math library as usual.
#include <dlfcn.h>
#include <gnu/lib-names.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

void *mathFunction(const char *name) {
    static void *library = nullptr;
    if (!library) library = dlopen(LIBM_SO, RTLD_NOW | RTLD_LOCAL);
    void *f = library ? dlsym(library, name) : nullptr;
    if (!f) {
        fprintf(stderr, "zqcgi: cannot load %s from %s\n", name, LIBM_SO);
        abort();
    }
    return f;
}

} // namespace

#define ZQ_MATH1(name)                                                                                      \
    extern "C" double name(double x) {                                                                      \
        static double (*f)(double) = nullptr;                                                               \
        if (!f) f = reinterpret_cast<double (*)(double)>(mathFunction(#name));                              \
        return f(x);                                                                                        \
    }
#define ZQ_MATH2(name)                                                                                      \
    extern "C" double name(double x, double y) {                                                            \
        static double (*f)(double, double) = nullptr;                                                       \
        if (!f) f = reinterpret_cast<double (*)(double, double)>(mathFunction(#name));                      \
        return f(x, y);                                                                                     \
    }

ZQ_MATH1(acos)
ZQ_MATH1(acosh)
ZQ_MATH1(asin)
ZQ_MATH1(asinh)
ZQ_MATH1(atan)
ZQ_MATH1(atanh)
ZQ_MATH1(cos)
ZQ_MATH1(cosh)
ZQ_MATH1(exp)
ZQ_MATH1(log)
ZQ_MATH1(sin)
ZQ_MATH1(sinh)
ZQ_MATH1(sqrt)
ZQ_MATH1(tan)
ZQ_MATH1(tanh)
ZQ_MATH1(trunc)
ZQ_MATH2(atan2)
ZQ_MATH2(fmod)
ZQ_MATH2(pow)
