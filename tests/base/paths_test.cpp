// SPDX-License-Identifier: MIT
// Fixed paths are the root prefix and the path, cut to the buffer as
// snprintf would cut them.
#include <string.h>

#include <string>

#include "base/common.h"
#include "zqtest.h"

namespace {

TEST(RootPath, PrefixAndPathCutToTheBuffer) {
    const std::string whole = std::string(zqRootPrefix) + "/proc/cmdline";
    for (size_t size : {size_t{1}, size_t{2}, whole.size(), whole.size() + 1, size_t{256}}) {
        char buf[256];
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(zqRootPath(buf, size, "/proc/cmdline"), buf);
        EXPECT_EQ(std::string(buf), whole.substr(0, size - 1)) << size;
    }
    char untouched = 'x';
    zqRootPath(&untouched, 0, "/proc/cmdline");
    EXPECT_EQ(untouched, 'x');
}

} // namespace
