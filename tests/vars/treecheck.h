// SPDX-License-Identifier: MIT
// Views of a variable tree for the tests: its shape as text, its variables,
// and its structural invariants.
#ifndef ZQ_TREECHECK_H
#define ZQ_TREECHECK_H

#include <map>
#include <string>

#include "vars/vars.h"

namespace treecheck {

// "{a=2{b=1} c}": label, "=value" for a variable, children in braces.
inline std::string shape(const VarNode *node) {
    std::string out;
    for (; node; node = node->sibling) {
        if (!out.empty()) out += ' ';
        out += node->label;
        if (node->hasValue) out += std::string("=") + node->value;
        if (node->children) out += "{" + shape(node->children) + "}";
    }
    return out;
}

inline std::string dump(const VarNode *root) {
    if (!root) return "null";
    return "{" + shape(root->children) + "}";
}

inline void collect(const VarNode *node, const std::string &path, std::map<std::string, std::string> *out) {
    for (; node; node = node->sibling) {
        std::string here = path + node->label;
        if (node->hasValue) (*out)[here] = node->value;
        collect(node->children, here, out);
    }
}

// Every variable of the tree by its full name.
inline std::map<std::string, std::string> variables(const VarNode *root) {
    std::map<std::string, std::string> out;
    if (root) collect(root->children, "", &out);
    return out;
}

// Empty when the invariants hold, else the first breach with its path.
inline std::string breach(const VarNode *node, const std::string &path) {
    int previous = -1;
    for (; node; node = node->sibling) {
        if (!node->label || !node->label[0]) return "empty label below " + path;
        std::string here = path + node->label;
        int first = static_cast<unsigned char>(node->label[0]);
        if (first <= previous) return "children out of order or sharing a first byte at " + here;
        previous = first;
        if ((node->hasValue != 0) != (node->value != nullptr)) return "value and flag disagree at " + here;
        if (!node->hasValue && (!node->children || !node->children->sibling))
            return "node without value that does not branch at " + here;
        std::string below = breach(node->children, here);
        if (!below.empty()) return below;
    }
    return "";
}

inline std::string invariantBreach(const VarNode *root) {
    if (!root) return "";
    if (root->label || root->hasValue || root->value || root->sibling) return "root has a label, value or sibling";
    if (!root->children) return "root without children";
    return breach(root->children, "");
}

} // namespace treecheck

#endif
