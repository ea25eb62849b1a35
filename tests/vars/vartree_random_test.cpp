// SPDX-License-Identifier: MIT
// Random stores against a plain reference map: the tree must hold exactly the
// reference's variables and keep its invariants throughout.
#include <gtest/gtest.h>

#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include <map>
#include <random>
#include <set>
#include <string>

#include "treecheck.h"
#include "vars/vars.h"

using treecheck::invariantBreach;
using treecheck::variables;

namespace {

using Vars = std::map<std::string, std::string>;

// A small alphabet makes shared beginnings, and so splits, frequent; the high
// byte checks unsigned ordering.
std::string randomName(std::mt19937 &rng) {
    static const char alphabet[] = {'a', 'b', 'c', '[', '-', '+', '\xC3'};
    // The array has no terminating zero, so sizeof minus 1 is its last index, 6.
    std::uniform_int_distribution<int> length(1, 7), pick(0, sizeof alphabet - 1);
    std::string name;
    for (int n = length(rng); n > 0; --n) name += alphabet[pick(rng)];
    return name;
}

// Reference store; true when the name now holds value.
bool modelStore(Vars *model, const std::string &name, const std::string &value, int32_t flags) {
    auto it = model->find(name);
    if (it == model->end()) {
        (*model)[name] = value;
        return true;
    }
    // Storing the value already held counts as success whatever the flags say; a different value
    // needs bit 0.
    if (it->second == value) return true;
    if (!(flags & 1)) return false;
    it->second = value;
    return true;
}

// A failed ASSERT leaves this function but not the calling test. variables() walks the whole tree
// while findVar() looks up one name, so both ways of reading must agree with the model.
void expectSameVariables(VarNode *root, const Vars &model) {
    ASSERT_EQ(invariantBreach(root), "");
    ASSERT_EQ(variables(root), model);
    for (const auto &entry : model) ASSERT_STREQ(findVar(root, entry.first.c_str()), entry.second.c_str());
}

TEST(TreeRandom, StoresMatchAReferenceMap) {
    // The fixed seed keeps the sequence the same from run to run, so a failure can be repeated.
    std::mt19937 rng(20241);
    // Four values are few enough that a repeated name often gets the value it already has, which
    // must succeed even with flags 0.
    std::uniform_int_distribution<int> flag(0, 1), valuePick(0, 3);
    VarNode *root = nullptr;
    Vars model;
    for (int i = 1; i <= 6000; ++i) {
        std::string name = randomName(rng);
        std::string value = "v" + std::to_string(valuePick(rng));
        int32_t flags = flag(rng);
        VarNode *node = insertVar(&root, name.c_str(), value.c_str(), flags);
        bool stored = modelStore(&model, name, value, flags);
        ASSERT_EQ(node != nullptr, stored) << name;
        if (node) ASSERT_STREQ(node->value, value.c_str());
        // The full comparison visits the whole tree, so it happens at every 500th store, while the
        // result is compared at each one.
        if (i % 500 == 0) expectSameVariables(root, model);
    }
    expectSameVariables(root, model);
    for (int i = 0; i < 2000; ++i) {
        // Two joined names have up to 14 bytes, twice the longest stored name, so lookups can run
        // on past a leaf. A short pair can still equal a stored name, hence the check against the
        // model.
        std::string name = randomName(rng) + randomName(rng);
        if (!model.count(name)) ASSERT_EQ(findVar(root, name.c_str()), nullptr) << name;
    }
    destroyTree(&root);
}

// The array rules restated over the reference map, independently of the
// tree: an array's node exists when its name is a variable or when two
// names diverge right behind it.
bool nodeExists(const Vars &model, const std::string &path) {
    if (model.count(path)) return true;
    std::set<char> next;
    // Names that start with path stand together in the sorted map, beginning at lower_bound. lst1
    // and lst2 continue with two different bytes, so lst is a node; lst12 and lst13 both continue
    // with 1, so alone they make none.
    for (auto it = model.lower_bound(path); it != model.end() && it->first.compare(0, path.size(), path) == 0; ++it)
        if (it->first.size() > path.size()) next.insert(it->first[path.size()]);
    return next.size() >= 2;
}

bool modelNumber(const std::string &text, long long *number) {
    if (text.empty()) {
        *number = 0;
        return true;
    }
    char *end;
    errno = 0;
    // strtoll skips leading white space and takes a sign; text left over makes the index
    // non-numeric, so ' 5' is 5 while '5 ' stays a text. Values beyond 32 bits are clamped,
    // 99999999999 to 2147483647.
    long long v = strtoll(text.c_str(), &end, 10);
    if (*end) return false;
    *number = v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v;
    return true;
}

const char *modelArray(Vars *model, const std::string &array, const std::string &index, const std::string &value,
                       int32_t flags) {
    if (index == "-" || index == "+") return nullptr; // the bookkeeping keys are refused
    long long number;
    bool numeric = modelNumber(index, &number);
    // Writing the number out again gives one key for all its spellings: 007 becomes 7 and -0
    // becomes 0.
    std::string key = numeric ? std::to_string(number) : index;
    std::string full = array + key;
    const std::string bookkeeping[2] = {array + "-", array + "+"};
    bool stored;
    // Asked before the entry is stored, as that store could itself create the branch that makes
    // the node.
    if (nodeExists(*model, array)) {
        bool missing[2];
        for (int i = 0; i < 2; ++i) {
            missing[i] = !model->count(bookkeeping[i]);
            // A text index leaves existing bounds alone. A number replaces a bound that it passes
            // or that holds no number.
            if (missing[i] || !numeric) continue;
            long long held;
            if (!modelNumber((*model)[bookkeeping[i]], &held) || (i == 0 ? held > number : held < number))
                (*model)[bookkeeping[i]] = key;
        }
        stored = modelStore(model, full, value, flags);
        for (int i = 0; i < 2; ++i)
            if (missing[i]) (*model)[bookkeeping[i]] = key;
    } else {
        // A single plain variable such as a[- makes no node for a[, so the array counts as new and
        // both bounds are overwritten with the key.
        stored = modelStore(model, full, value, flags);
        (*model)[bookkeeping[0]] = key;
        (*model)[bookkeeping[1]] = key;
    }
    // The pointer leads into the model, so the caller has to compare it before the next store
    // changes that entry.
    return stored ? (*model)[full].c_str() : nullptr;
}

TEST(TreeRandom, ArraysAndPlainVariablesMatchAReference) {
    std::mt19937 rng(77);
    static const char *const arrays[] = {"a[", "ab[", "a[b[", "lst", "ip[", "ipv6["};
    static const char *const indexes[] = {"", "-", "+", "k", "x[", " 5", "5 ", "007", "-0", "99999999999", "-x"};
    // The limits of arrayPick and indexPick have to follow the six arrays and eleven indexes
    // above.
    std::uniform_int_distribution<int> kind(0, 3), arrayPick(0, 5), indexPick(0, 10), number(-50, 50),
        flag(0, 1), valuePick(0, 2);
    VarNode *root = nullptr;
    Vars model;
    for (int i = 1; i <= 5000; ++i) {
        std::string value = "v" + std::to_string(valuePick(rng));
        int32_t flags = flag(rng);
        int k = kind(rng);
        if (k == 0) {
            // Plain names below an array can hit its bookkeeping entries and give them values such
            // as v1, which the next numeric index must replace.
            std::string name = std::string(arrays[arrayPick(rng)]) + randomName(rng);
            VarNode *node = insertVar(&root, name.c_str(), value.c_str(), flags);
            ASSERT_EQ(node != nullptr, modelStore(&model, name, value, flags)) << name;
            continue;
        }
        std::string array = arrays[arrayPick(rng)];
        // Kind 1 takes one of the special texts, kinds 2 and 3 a number from -50 to 50.
        std::string index = k == 1 ? indexes[indexPick(rng)] : std::to_string(number(rng));
        const char *expected = modelArray(&model, array, index, value, flags);
        VarNode *node = insertArray(&root, array.c_str(), index.c_str(), value.c_str(), flags);
        ASSERT_EQ(node != nullptr, expected != nullptr) << array << " index \"" << index << "\"";
        if (node) ASSERT_STREQ(node->value, expected) << array << " index \"" << index << "\"";
        if (i % 250 == 0) expectSameVariables(root, model);
    }
    expectSameVariables(root, model);
    destroyTree(&root);
}

} // namespace
