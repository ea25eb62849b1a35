// SPDX-License-Identifier: MIT
// The engine the status page benchmark compares the library with, when it
// is built in (see bench/CMakeLists.txt).
#ifndef ZQ_BENCH_COMPARISON_H
#define ZQ_BENCH_COMPARISON_H

#include <string>

#include "status_page.h"

namespace comparison {

bool available();
const char *name();
// Loads the engine's templates of the page from dir.
void load(const std::string &dir);
// Renders the page for d into out, the dictionary filled from d each time.
void render(const statuspage::Data &d, std::string *out);

} // namespace comparison

#endif
