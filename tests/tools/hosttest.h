// SPDX-License-Identifier: MIT
// The host code's texts in test messages and comparisons.
#ifndef ZQ_TESTS_HOSTTEST_H
#define ZQ_TESTS_HOSTTEST_H

#include <ostream>
#include <string>

#include "text.h"

namespace zqhost {
inline std::ostream &operator<<(std::ostream &os, const Text &t) { return os << std::string(t.data(), t.size()); }
inline void PrintTo(const Text &t, std::ostream *os) { *os << '"' << t << '"'; }
inline bool operator==(const Text &t, const std::string &s) { return t == Text(s); }
} // namespace zqhost

#endif
