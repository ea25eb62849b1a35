// SPDX-License-Identifier: MIT
// No comparison engine installed: the benchmark reports the library alone.
#include "compare/comparison.h"

namespace comparison {
bool available() { return false; }
const char *name() { return ""; }
void load(const std::string &) {}
void render(const statuspage::Data &, std::string *) {}
} // namespace comparison
