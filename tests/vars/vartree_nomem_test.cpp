// SPDX-License-Identifier: MIT
// Allocation failures: failing allocation N for N = 1, 2, ... until the store
// succeeds must leave the tree exactly as it was each time.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testhooks.h"
#include "treecheck.h"
#include "vars/vars.h"

using treecheck::dump;
using treecheck::invariantBreach;

namespace {

// Builds the tree from plain stores ("name" holds its own name, "name=value"
// the value), then runs store with one allocation failing, for every
// allocation it makes. Returns the number of failures.
int failEachAllocation(const std::vector<const char *> &setup, const std::function<VarNode *(VarNode **)> &store,
                       const std::string &expectedAfter) {
    // There is no end condition: the loop normally ends with the first store in which nothing
    // failed. With three allocations, passes 1 to 3 fail, pass 4 succeeds and 3 is returned.
    for (long n = 1;; ++n) {
        // Each pass builds its own tree, so none depends on what an earlier failure left.
        VarNode *root = nullptr;
        for (std::string entry : setup) {
            size_t eq = entry.find('=');
            std::string name = entry.substr(0, eq);
            // An entry such as t[+=3 gives the name t[+ and the value 3; without = the text is
            // both name and value.
            insertVar(&root, name.c_str(), eq == std::string::npos ? entry.c_str() : entry.c_str() + eq + 1, 1);
        }
        std::string before = dump(root);
        long failuresBefore = zqAllocFailures;
        // Armed after the setup, so n counts from the first allocation of the store itself.
        zqAllocFailAt = zqAllocCount + n;
        VarNode *node = store(&root);
        zqAllocFailAt = 0;
        // The counter decides, not a null result, so a store that hides a failed allocation behind
        // a returned node is caught below.
        bool failed = zqAllocFailures != failuresBefore;
        std::string after = dump(root);
        EXPECT_EQ(invariantBreach(root), "");
        // From here on node is just compared with null, since the memory it points to went with
        // the tree.
        destroyTree(&root);
        if (!failed) {
            EXPECT_NE(node, nullptr);
            EXPECT_EQ(after, expectedAfter);
            return static_cast<int>(n - 1);
        }
        EXPECT_EQ(node, nullptr) << "allocation " << n;
        EXPECT_EQ(after, before) << "allocation " << n;
        // The value -1 fails the checks of both callers and ends a loop that might otherwise go on
        // without limit.
        if (node || after != before) return -1;
    }
}

// The counts are exact: a new child takes 3 allocations, the first store 4 because it also creates
// the root, and a node that already exists takes 1 for its value.
TEST(TreeNoMemory, InsertVarLeavesTheTreeAsItWas) {
    struct Case {
        const char *title;
        std::vector<const char *> setup;
        const char *name;
        const char *after;
        int allocations;
    } cases[] = {
        {"first store creates the root", {}, "ab", "{ab=v}", 4},
        {"new first child", {"b"}, "a", "{a=v b=b}", 3},
        {"new child after the candidate", {"a", "c"}, "b", "{a=a b=v c=c}", 3},
        {"split at the end of the name", {"abc"}, "a", "{a=v{bc=abc}}", 3},
        {"split into a branch", {"abc"}, "abd", "{ab{c=abc d=v}}", 5},
        {"split of a node with children", {"abcd", "abce"}, "ab", "{ab=v{c{d=abcd e=abce}}}", 3},
        {"value for an inner node", {"abc", "abd"}, "ab", "{ab=v{c=abc d=abd}}", 1},
        {"replaced value", {"ab"}, "ab", "{ab=v}", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        int failures = failEachAllocation(
            c.setup, [&](VarNode **root) { return insertVar(root, c.name, "v", 1); }, c.after);
        EXPECT_EQ(failures, c.allocations);
    }
}

// One call stores an entry and may set both bounds, so a late failure has to undo what went
// before, replaced bounds included. In the expected shapes the key -1 appears as 1 below the -
// node, since names with a shared beginning share nodes.
TEST(TreeNoMemory, InsertArrayTakesBackItsEarlierStores) {
    struct Case {
        const char *title;
        std::vector<const char *> setup;
        const char *array;
        const char *index;
        const char *after;
    } cases[] = {
        {"new array in an empty tree", {}, "a[", "3", "{a[{+=3 -=3 3=v}}"},
        {"new array beside variables", {"a[x", "ab"}, "a[", "k", "{a{[{+=k -=k k=v x=a[x} b=ab}}"},
        {"new array behind a leaf", {"ab"}, "ab[", "-4", "{ab=ab{[{+=-4 -=-4{4=v}}}}"},
        {"existing array: both bounds move", {"t[+", "t[-"}, "t[", "9", "{t[{+=9 -=9 9=v}}"},
        {"existing array: a new lowest index", {"t[+=3", "t[-=3", "t[3"}, "t[", "-1", "{t[{+=3 -=-1{1=v} 3=t[3}}"},
        {"branch point without bookkeeping", {"lst1", "lst2"}, "lst", "5", "{lst{+=5 -=5 1=lst1 2=lst2 5=v}}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        int failures = failEachAllocation(
            c.setup, [&](VarNode **root) { return insertArray(root, c.array, c.index, "v", 1); }, c.after);
        // The exact count is left open here; a value above zero also rules out the -1 of a broken
        // pass.
        EXPECT_GT(failures, 0);
    }
}

} // namespace
