// SPDX-License-Identifier: MIT
// The variable tree: node splitting, lookups, arrays and their bookkeeping.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "treecheck.h"
#include "vars/vars.h"

using treecheck::dump;
using treecheck::invariantBreach;
using treecheck::variables;

namespace {

using Vars = std::map<std::string, std::string>;
// Marks names in the Find tables that are no variable. EXPECT_STREQ treats two null pointers as
// equal, so findVar() must return null there.
const char *const kNone = nullptr;

// Tests that store into root get the invariant check and the cleanup at their end. Table tests
// build a local tree for each case and destroy it themselves; root then stays null, which
// invariantBreach() accepts.
class Tree : public ::testing::Test {
protected:
    void TearDown() override {
        // Has to come before destroyTree(), which sets root to null and would leave nothing to
        // check.
        EXPECT_EQ(invariantBreach(root), "");
        destroyTree(&root);
    }
    VarNode *root = nullptr;
};

// One plain store. The order within a case matters, since it decides which labels get split on the
// way.
struct Store {
    const char *name;
    const char *value;
};

struct Find {
    const char *name;
    const char *value; // null: not a variable
};

// The last case combines several moves. form_ip and form_mask part behind form_, form_id then cuts
// ip into i with the children d and p, and form cuts form_ into form and _. form_ipv6 runs through
// p and adds v6 below it. The node i came from branching and its full name was not stored, so
// form_i is not found.
TEST_F(Tree, InsertVarSplitsAndBranches) {
    struct Case {
        const char *title;
        std::vector<Store> stores;
        const char *shape;
        std::vector<Find> finds;
    } cases[] = {
        {"ab then a cuts ab below a", {{"ab", "1"}, {"a", "2"}}, "{a=2{b=1}}", {{"ab", "1"}, {"a", "2"}, {"b", kNone}}},
        {"a then ab goes below a", {{"a", "1"}, {"ab", "2"}}, "{a=1{b=2}}", {{"a", "1"}, {"ab", "2"}}},
        {"abc then abd makes an inner ab", {{"abc", "1"}, {"abd", "2"}}, "{ab{c=1 d=2}}",
         {{"ab", kNone}, {"a", kNone}, {"abc", "1"}, {"abd", "2"}, {"abcd", kNone}}},
        {"abd then abc orders the branch", {{"abd", "1"}, {"abc", "2"}}, "{ab{c=2 d=1}}", {{"abc", "2"}, {"abd", "1"}}},
        {"abc, abd, ab gives the inner node its value", {{"abc", "1"}, {"abd", "2"}, {"ab", "3"}}, "{ab=3{c=1 d=2}}",
         {{"ab", "3"}, {"abc", "1"}}},
        {"siblings stand in byte order", {{"m", "1"}, {"z", "2"}, {"a", "3"}, {"q", "4"}}, "{a=3 m=1 q=4 z=2}",
         {{"q", "4"}, {"a", "3"}, {"z", "2"}, {"n", kNone}}},
        {"bytes compare unsigned", {{"\xC3\xA4", "1"}, {"z", "2"}, {"!", "3"}}, "{!=3 z=2 \xC3\xA4=1}",
         {{"\xC3\xA4", "1"}, {"\xC3", kNone}}},
        {"a split carries the children along",
         {{"abcd", "1"}, {"abce", "2"}, {"ab", "3"}, {"abx", "4"}, {"a", "5"}},
         "{a=5{b=3{c{d=1 e=2} x=4}}}",
         {{"abcd", "1"}, {"abce", "2"}, {"abc", kNone}, {"ab", "3"}, {"abx", "4"}, {"a", "5"}}},
        {"a split below a branch keeps its siblings",
         {{"form_ip", "1"}, {"form_mask", "2"}, {"form_id", "3"}, {"form", "4"}, {"form_ipv6", "5"}},
         "{form=4{_{i{d=3 p=1{v6=5}} mask=2}}}",
         {{"form_ip", "1"}, {"form_id", "3"}, {"form_ipv6", "5"}, {"form_i", kNone}, {"form", "4"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        VarNode *tree = nullptr;
        for (const Store &s : c.stores) {
            VarNode *node = insertVar(&tree, s.name, s.value, 1);
            ASSERT_NE(node, nullptr) << s.name;
            // The returned node must be the one for the whole name, even when the store split
            // another node to make it.
            EXPECT_STREQ(node->value, s.value);
        }
        EXPECT_EQ(dump(tree), c.shape);
        EXPECT_EQ(invariantBreach(tree), "");
        // The lookups cover inner nodes as well: in {ab{c=1 d=2}} ab exists as a node but must not
        // be found as a variable.
        for (const Find &f : c.finds) EXPECT_STREQ(findVar(tree, f.name), f.value) << f.name;
        destroyTree(&tree);
    }
}

// abc and abd leave ab as a node without value. Giving it one is a first store, so flags 0
// suffices, and the node must be reused: the same pointer comes back.
TEST_F(Tree, ValueGoesToTheExistingInnerNode) {
    insertVar(&root, "abc", "1", 1);
    insertVar(&root, "abd", "2", 1);
    VarNode *inner = root->children;
    ASSERT_STREQ(inner->label, "ab");
    EXPECT_EQ(insertVar(&root, "ab", "3", 0), inner);
    EXPECT_EQ(inner->hasValue, 1);
}

TEST_F(Tree, OnceStoresKeepTheFirstValue) {
    // The steps build on each other: x holds 1 until flags 1 replaces it with 2, then flags 3 with
    // 3. Here after is the value read back whether or not the store was accepted.
    struct Step {
        const char *value;
        int32_t flags;
        bool stored;
        const char *after;
    } steps[] = {
        {"1", 0, true, "1"},  {"1", 0, true, "1"},  // the same value again is not a refusal
        {"2", 0, false, "1"}, {"2", 2, false, "1"}, // only bit 0 replaces
        {"2", 1, true, "2"},  {"3", 3, true, "3"},  {"3", 0, true, "3"},
    };
    VarNode *first = nullptr;
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.value) + " flags " + std::to_string(s.flags));
        VarNode *node = insertVar(&root, "x", s.value, s.flags);
        EXPECT_EQ(node != nullptr, s.stored);
        if (!first) first = node;
        // Replacing a value must keep the node itself, so a pointer to it from an earlier store
        // still fits.
        if (node) EXPECT_EQ(node, first);
        EXPECT_STREQ(findVar(root, "x"), s.after);
    }
}

// Flags 0 is enough since no store meets an existing name. Name and NAME share their first byte
// and branch behind it, while nAME agrees with name in the first byte and fails on the rest.
TEST_F(Tree, NamesAreCaseSensitive) {
    insertVar(&root, "name", "lower", 0);
    insertVar(&root, "Name", "capital", 0);
    insertVar(&root, "NAME", "upper", 0);
    EXPECT_EQ(variables(root), (Vars{{"NAME", "upper"}, {"Name", "capital"}, {"name", "lower"}}));
    EXPECT_EQ(findVar(root, "nAME"), nullptr);
}

TEST_F(Tree, RefusesNullAndEmptyTexts) {
    EXPECT_EQ(insertVar(&root, "a", nullptr, 1), nullptr);
    EXPECT_EQ(insertVar(&root, "", "v", 1), nullptr);
    EXPECT_EQ(insertArray(&root, "a[", "1", nullptr, 1), nullptr);
    EXPECT_EQ(root, nullptr) << "a refused store must not create the root";

    // The refusals are repeated on a tree with content, where the dump must not change at all.
    insertVar(&root, "a", "1", 1);
    std::string before = dump(root);
    EXPECT_EQ(insertVar(&root, nullptr, "v", 1), nullptr);
    EXPECT_EQ(insertVar(&root, "a", nullptr, 1), nullptr);
    EXPECT_EQ(insertArray(&root, nullptr, "1", "v", 1), nullptr);
    EXPECT_EQ(insertArray(&root, "", "1", "v", 1), nullptr);
    EXPECT_EQ(insertArray(&root, "a[", nullptr, "v", 1), nullptr);
    EXPECT_EQ(insertArray(&root, "a[", "1", nullptr, 1), nullptr);
    EXPECT_EQ(dump(root), before);
    EXPECT_EQ(findVar(root, nullptr), nullptr);
    EXPECT_EQ(findVar(nullptr, "a"), nullptr);
    // An empty name would end at the root, which carries no value by the invariants.
    EXPECT_EQ(findVar(root, ""), nullptr);
}

TEST_F(Tree, LookupReportsWhereTheWalkStopped) {
    for (const char *name : {"abc", "abd", "x"}) insertVar(&root, name, name, 1);
    ASSERT_EQ(dump(root), "{ab{c=abc d=abd} x=x}");
    VarNode *ab = root->children;
    VarNode *c = ab->children, *d = c->sibling, *x = ab->sibling;

    // consumed counts the bytes covered by whole labels, parent is the last node reached, and
    // candidate is its last child whose first byte is not above the next byte of the name. For
    // abz, ab covers 2 bytes and d is the candidate, the sibling behind which a new child would
    // go. A hit is reported as candidate as well, with the node above it as parent.
    struct Case {
        const char *name;
        VarNode *found;
        int32_t consumed;
        VarNode *parent;
        VarNode *candidate;
    } cases[] = {
        {"abc", c, 3, ab, c},
        {"ab", nullptr, 2, ab, nullptr},    // ends at the inner node
        {"abz", nullptr, 2, ab, d},         // the last child not above z
        {"abb", nullptr, 2, ab, nullptr},   // below the first child
        {"aa", nullptr, 0, root, ab},       // candidate's label differs later
        {"a", nullptr, 0, root, ab},        // name ends inside a label
        {"0", nullptr, 0, root, nullptr},
        {"y", nullptr, 0, root, x},
        {"abcd", nullptr, 3, c, nullptr},   // runs on past a leaf
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Neither -1 nor a null parent is expected by a case, so one of these outputs left
        // unwritten shows up.
        int32_t consumed = -1;
        VarNode *parent = nullptr, *candidate = nullptr;
        EXPECT_EQ(lookupNode(root, k.name, &consumed, &parent, &candidate), k.found);
        EXPECT_EQ(consumed, k.consumed);
        EXPECT_EQ(parent, k.parent);
        EXPECT_EQ(candidate, k.candidate);
    }

    int32_t consumed = -1;
    // Preset to root, so the null checks below prove that both are written even without a tree.
    VarNode *parent = root, *candidate = root;
    EXPECT_EQ(lookupNode(nullptr, "abc", &consumed, &parent, &candidate), nullptr);
    EXPECT_EQ(consumed, 0);
    EXPECT_EQ(parent, nullptr);
    EXPECT_EQ(candidate, nullptr);

    // An inner node serves as root: its own label is not part of the name.
    EXPECT_EQ(lookupNode(ab, "d", &consumed, &parent, &candidate), d);
    // Counting starts at the node passed in, so d takes 1 byte; abd then fails because the
    // children of ab are c and d.
    EXPECT_EQ(consumed, 1);
    EXPECT_EQ(lookupNode(ab, "abd", &consumed, &parent, &candidate), nullptr);
}

TEST_F(Tree, DestroyEmptiesAndTheNextStoreStartsAgain) {
    // root is still null here, so destroying a tree without any stores must be accepted.
    destroyTree(&root);
    EXPECT_EQ(root, nullptr);
    for (const char *name : {"a", "ab", "abc", "b", "abd"}) insertVar(&root, name, "v", 1);
    destroyTree(&root);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(findVar(root, "a"), nullptr);
    // The null root left by destroyTree() makes this store build a new tree, and the dump shows no
    // trace of the old names.
    ASSERT_NE(insertVar(&root, "b", "2", 1), nullptr);
    EXPECT_EQ(dump(root), "{b=2}");
}

// One insertArray() call with its outcome. result stands apart from value because a refused store
// returns null.
struct ArrayStore {
    const char *array;
    const char *index;
    const char *value;
    int32_t flags;
    const char *result; // value held by the returned node; null: null result
};

// Bounds compare as numbers, not as text. In the first case 3 sets both, 10 raises the upper one,
// 7 lies between, -2 lowers the other and k leaves both alone, giving -2 and 10. When k comes
// first it becomes both bounds, but 5 then replaces them, because a bound that is no number gives
// way to one that is.
TEST_F(Tree, ArraysKeepTheirLowestAndHighestIndex) {
    // An index that converts wholly is stored in plain decimal form, so ' +5' and 05 meet at key 5
    // and q replaces p. 2147483648 and 99999999999 both saturate to 2147483647, so hi2 replaces
    // hi. Texts such as 0x1f or '5 ' convert just in part and stay as they are. Among the once
    // stores, 03 with the value x succeeds because key 3 already holds x.
    struct Case {
        const char *title;
        std::vector<ArrayStore> stores;
        Vars after;
    } cases[] = {
        {"3, 10, 007, -2 and k",
         {{"a[", "3", "three", 1, "three"}, {"a[", "10", "ten", 1, "ten"}, {"a[", "007", "seven", 1, "seven"},
          {"a[", "-2", "minus", 1, "minus"}, {"a[", "k", "kay", 1, "kay"}},
         {{"a[3", "three"}, {"a[10", "ten"}, {"a[7", "seven"}, {"a[-2", "minus"}, {"a[k", "kay"},
          {"a[-", "-2"}, {"a[+", "10"}}},
        {"a first index k, then 5", {{"a[", "k", "x", 1, "x"}, {"a[", "5", "y", 1, "y"}},
         {{"a[k", "x"}, {"a[5", "y"}, {"a[-", "5"}, {"a[+", "5"}}},
        {"the empty index is 0", {{"a[", "", "e", 1, "e"}, {"a[", "4", "f", 1, "f"}},
         {{"a[0", "e"}, {"a[4", "f"}, {"a[-", "0"}, {"a[+", "4"}}},
        {"canonical keys",
         {{"a[", " +5", "p", 1, "p"},
          {"a[", "\t-0", "z", 1, "z"},
          {"a[", "05", "q", 1, "q"},
          {"a[", "\r\v\f8", "r", 1, "r"}},
         {{"a[5", "q"}, {"a[0", "z"}, {"a[8", "r"}, {"a[-", "0"}, {"a[+", "8"}}},
        {"texts that do not wholly convert",
         {{"a[", "1", "n", 1, "n"}, {"a[", "5 ", "s", 1, "s"}, {"a[", "0x1f", "h", 1, "h"}, {"a[", " ", "w", 1, "w"},
          {"a[", "1.5", "d", 1, "d"}, {"a[", "--1", "m", 1, "m"}},
         {{"a[1", "n"}, {"a[5 ", "s"}, {"a[0x1f", "h"}, {"a[ ", "w"}, {"a[1.5", "d"}, {"a[--1", "m"},
          {"a[-", "1"}, {"a[+", "1"}}},
        {"indexes beyond 32 bits saturate",
         {{"a[", "99999999999", "hi", 1, "hi"}, {"a[", "-99999999999", "lo", 1, "lo"},
          {"a[", "2147483648", "hi2", 1, "hi2"}},
         {{"a[2147483647", "hi2"}, {"a[-2147483648", "lo"}, {"a[-", "-2147483648"}, {"a[+", "2147483647"}}},
        // The indexes - and + would name the bookkeeping entries: refused,
        // nothing is stored. With white space they are ordinary texts.
        {"index - or + at creation", {{"a[", "-", "x", 1, nullptr}, {"a[", "+", "x", 0, nullptr}}, {}},
        {"index - or + later",
         {{"a[", "3", "x", 1, "x"}, {"a[", "+", "top", 1, nullptr}, {"a[", "-", "low", 0, nullptr},
          {"a[", "1", "y", 1, "y"}},
         {{"a[3", "x"}, {"a[1", "y"}, {"a[-", "1"}, {"a[+", "3"}}},
        {"- and + with white space", {{"a[", " -", "x", 1, "x"}, {"a[", "+ ", "y", 1, "y"}},
         {{"a[ -", "x"}, {"a[+ ", "y"}, {"a[-", " -"}, {"a[+", " -"}}},
        {"once stores of entries",
         {{"a[", "3", "x", 0, "x"}, {"a[", "3", "y", 0, nullptr}, {"a[", "03", "x", 0, "x"}, {"a[", "9", "z", 0, "z"}},
         {{"a[3", "x"}, {"a[9", "z"}, {"a[-", "3"}, {"a[+", "9"}}},
        {"a key that begins like the bookkeeping", {{"a[", "-x", "v", 1, "v"}, {"a[", "-7", "w", 1, "w"}},
         {{"a[-x", "v"}, {"a[-7", "w"}, {"a[-", "-7"}, {"a[+", "-7"}}},
        {"arrays sharing a prefix stay apart",
         {{"ip[", "1", "a", 1, "a"}, {"ipv6[", "2", "b", 1, "b"}, {"ip[", "0", "c", 1, "c"}},
         {{"ip[1", "a"}, {"ip[0", "c"}, {"ip[-", "0"}, {"ip[+", "1"}, {"ipv6[2", "b"}, {"ipv6[-", "2"},
          {"ipv6[+", "2"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        VarNode *tree = nullptr;
        for (const ArrayStore &s : c.stores) {
            // The index is quoted in the trace, as some indexes are empty or white space.
            SCOPED_TRACE(std::string(s.array) + " index \"" + s.index + "\"");
            VarNode *node = insertArray(&tree, s.array, s.index, s.value, s.flags);
            if (s.result) {
                // ASSERT rather than EXPECT, because the next line reads through node.
                ASSERT_NE(node, nullptr);
                EXPECT_STREQ(node->value, s.result);
            } else {
                EXPECT_EQ(node, nullptr);
            }
            // Checked after each store, since a single call can add an entry and move bounds,
            // splitting nodes on the way.
            EXPECT_EQ(invariantBreach(tree), "");
        }
        // The map also holds the - and + entries, so a wrong bound fails here just like a missing
        // element.
        EXPECT_EQ(variables(tree), c.after);
        destroyTree(&tree);
    }
}

// A name that ends at a node which lacks the bookkeeping entries (a branch
// point of plain variables, or a variable of the array's name) becomes an
// array like a new one: missing entries are created with the key.
TEST_F(Tree, ArrayOnANodeWithoutBookkeeping) {
    // Bounds start from the first index stored through insertArray(); plain names are not
    // searched. With lst1 and lst2 present, 5, 9 and 7 give the bounds 5 and 9. In the third case
    // low is no number, so 4 replaces it, and the missing upper bound becomes 4 too, although t[1
    // exists. The value self stays with the node a[ and takes no part in the bounds.
    struct Case {
        const char *title;
        std::vector<Store> plain;
        std::vector<ArrayStore> stores;
        Vars after;
    } cases[] = {
        {"branch point of plain variables", {{"lst1", "p"}, {"lst2", "q"}},
         {{"lst", "5", "v", 1, "v"}, {"lst", "9", "w", 1, "w"}, {"lst", "7", "x", 1, "x"}},
         {{"lst1", "p"}, {"lst2", "q"}, {"lst5", "v"}, {"lst9", "w"}, {"lst7", "x"}, {"lst-", "5"}, {"lst+", "9"}}},
        {"non-numeric first index there", {{"lst1", "p"}, {"lst2", "q"}}, {{"lst", "k", "v", 1, "v"}},
         {{"lst1", "p"}, {"lst2", "q"}, {"lstk", "v"}, {"lst-", "k"}, {"lst+", "k"}}},
        {"only the highest index is missing", {{"t[1", "p"}, {"t[-", "low"}},
         {{"t[", "4", "v", 1, "v"}},
         {{"t[1", "p"}, {"t[4", "v"}, {"t[-", "4"}, {"t[+", "4"}}},
        {"a variable named like the array", {{"a[", "self"}},
         {{"a[", "3", "x", 1, "x"}, {"a[", "10", "y", 1, "y"}, {"a[", "5", "z", 1, "z"}},
         {{"a[", "self"}, {"a[3", "x"}, {"a[10", "y"}, {"a[5", "z"}, {"a[-", "3"}, {"a[+", "10"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        VarNode *tree = nullptr;
        // These stores must come first: they create the node that insertArray() then finds without
        // complete bookkeeping.
        for (const Store &s : c.plain) insertVar(&tree, s.name, s.value, 1);
        for (const ArrayStore &s : c.stores) {
            SCOPED_TRACE(s.index);
            VarNode *node = insertArray(&tree, s.array, s.index, s.value, s.flags);
            // No case here contains a refused store, so a null result is an error throughout.
            ASSERT_NE(node, nullptr);
            EXPECT_STREQ(node->value, s.result);
            EXPECT_EQ(invariantBreach(tree), "");
        }
        // The plain variables have to survive beside the new entries, except for a bookkeeping
        // entry whose text was no number.
        EXPECT_EQ(variables(tree), c.after);
        destroyTree(&tree);
    }
}

} // namespace
