// Names of the functions in a call stack of this program, from its own
// symbol table (the library's functions are hidden from the dynamic one).
#ifndef ZQTEST_SYMBOLS_H
#define ZQTEST_SYMBOLS_H

#include <string>
#include <vector>

namespace zqtest {

// One plain function name per address ("?" when unknown), innermost first.
std::vector<std::string> functionNames(void *const *pcs, int count);

} // namespace zqtest

#endif
