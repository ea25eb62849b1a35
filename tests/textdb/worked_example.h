// SPDX-License-Identifier: MIT
// The smallest interesting database (keys ab and ac, 59 bytes), byte for byte
// as the compiler writes it.
#ifndef ZQTEST_WORKED_EXAMPLE_H
#define ZQTEST_WORKED_EXAMPLE_H

#include <string>

const std::string kWorkedExample = std::string("zqtextdb\x01\0\0\0\x04\0\0\0", 16) +
                                   std::string("\x01\0\0\0\x20\0\0\0"   // root: child 1, label 32
                                               "\x02\0\0\0\x21\0\0\0"   // a: child 2, label 33
                                               "\0\0\x20\0\x23\0\0\x40" // b: text at +2, label 35, more
                                               "\0\0\x20\0\x27\0\0\0",  // c: text at +2, label 39
                                               32) +
                                   std::string("\0a\0b\0X\0c\0Y\0", 11);

#endif
