// SPDX-License-Identifier: MIT
// Template variables and arrays: a radix tree keyed by the variable's name.
#include <stdio.h>
#include <string.h>

#include "vars/vars.h"

namespace {

enum StoreResult : int32_t {
    STORE_OK = 0,
    STORE_REFUSED = 1, // a once store met a different value
    STORE_NOMEM = -1,
    STORE_INVALID = -2,
};

// One structural change made by a store, kept so that an array store whose
// later part runs out of memory can take its earlier parts back.
enum ChangeKind : uint8_t {
    CHANGE_REPLACED,     // node's value replaced; oldValue is the previous one
    CHANGE_VALUED,       // inner node received a value
    CHANGE_ROOT,         // the root was created with node as its only child
    CHANGE_FIRST_CHILD,  // node became the first child of other
    CHANGE_AFTER,        // node was linked in right after other
    CHANGE_SPLIT_END,    // node's label was cut; other took its old contents
    CHANGE_SPLIT_BRANCH, // as above, and a new leaf is node's other child
};

struct Change {
    ChangeKind kind;
    char cutByte;
    int32_t cut;
    VarNode *node;
    VarNode *other;
    VarNode **rootRef;
    char *oldValue;
};

// An array store makes at most three stores, each one change.
struct Journal {
    Change changes[3];
    int32_t count;
};

// A plain store keeps no journal: it is complete the moment it succeeds.
void record(Journal *journal, ChangeKind kind, VarNode *node, VarNode *other, int32_t cut = 0,
            char cutByte = 0, VarNode **rootRef = nullptr, char *oldValue = nullptr) {
    if (!journal) return;
    Change *c = &journal->changes[journal->count++];
    c->kind = kind;
    c->cutByte = cutByte;
    c->cut = cut;
    c->node = node;
    c->other = other;
    c->rootRef = rootRef;
    c->oldValue = oldValue;
}

char *copyBytes(const char *text, size_t n) {
    char *copy = static_cast<char *>(zqMalloc(n + 1));
    if (copy) {
        memcpy(copy, text, n);
        copy[n] = '\0';
    }
    return copy;
}

VarNode *makeNode(const char *label, size_t n) {
    VarNode *node = static_cast<VarNode *>(zqCalloc(1, sizeof *node));
    if (!node) return nullptr;
    node->label = copyBytes(label, n);
    if (!node->label) {
        zqFree(node);
        return nullptr;
    }
    return node;
}

void freeNode(VarNode *node) {
    if (!node) return;
    zqFree(node->label);
    zqFree(node->value);
    zqFree(node);
}

// Moves node's value, flag and children to heir.
void handDown(VarNode *node, VarNode *heir) {
    heir->value = node->value;
    heir->hasValue = node->hasValue;
    heir->children = node->children;
    node->value = nullptr;
    node->hasValue = 0;
    node->children = nullptr;
}

// Every allocation of a store happens before the tree is touched, so a
// failed store leaves it as it was.
int32_t storeVar(VarNode **root, const char *name, const char *value, int32_t flags, Journal *journal,
                 VarNode **out) {
    *out = nullptr;
    if (!root || !name || !*name || !value) return STORE_INVALID;

    int32_t consumed;
    VarNode *parent, *cand;
    VarNode *found = lookupNode(*root, name, &consumed, &parent, &cand);
    if (found) {
        if (strcmp(found->value, value) != 0) {
            if (!(flags & 1)) return STORE_REFUSED;
            char *copy = zqStrdup(value);
            if (!copy) return STORE_NOMEM;
            if (journal)
                record(journal, CHANGE_REPLACED, found, nullptr, 0, 0, nullptr, found->value);
            else
                zqFree(found->value);
            found->value = copy;
        }
        *out = found;
        return STORE_OK;
    }

    const char *rest = name + consumed;
    if (*root && !cand && !*rest) {
        char *copy = zqStrdup(value);
        if (!copy) return STORE_NOMEM;
        parent->value = copy;
        parent->hasValue = 1;
        record(journal, CHANGE_VALUED, parent, nullptr);
        *out = parent;
        return STORE_OK;
    }

    char *copy = zqStrdup(value);
    if (!copy) return STORE_NOMEM;

    if (!*root) {
        VarNode *newRoot = static_cast<VarNode *>(zqCalloc(1, sizeof *newRoot));
        VarNode *leaf = newRoot ? makeNode(name, strlen(name)) : nullptr;
        if (!leaf) {
            zqFree(newRoot);
            zqFree(copy);
            return STORE_NOMEM;
        }
        leaf->value = copy;
        leaf->hasValue = 1;
        newRoot->children = leaf;
        *root = newRoot;
        record(journal, CHANGE_ROOT, leaf, nullptr, 0, 0, root);
        *out = leaf;
        return STORE_OK;
    }

    if (!cand || cand->label[0] != rest[0]) {
        VarNode *leaf = makeNode(rest, strlen(rest));
        if (!leaf) {
            zqFree(copy);
            return STORE_NOMEM;
        }
        leaf->value = copy;
        leaf->hasValue = 1;
        if (!cand) {
            leaf->sibling = parent->children;
            parent->children = leaf;
            record(journal, CHANGE_FIRST_CHILD, leaf, parent);
        } else {
            leaf->sibling = cand->sibling;
            cand->sibling = leaf;
            record(journal, CHANGE_AFTER, leaf, cand);
        }
        *out = leaf;
        return STORE_OK;
    }

    // The candidate shares the first m bytes with the rest of the name; m is
    // shorter than its label, or the walk would have gone on below it.
    char *label = cand->label;
    int32_t m = 0;
    while (label[m] && label[m] == rest[m]) ++m;
    VarNode *tail = makeNode(label + m, strlen(label + m));
    if (!tail) {
        zqFree(copy);
        return STORE_NOMEM;
    }

    if (!rest[m]) {
        handDown(cand, tail);
        record(journal, CHANGE_SPLIT_END, cand, tail, m, label[m]);
        label[m] = '\0';
        cand->value = copy;
        cand->hasValue = 1;
        cand->children = tail;
        *out = cand;
        return STORE_OK;
    }

    VarNode *leaf = makeNode(rest + m, strlen(rest + m));
    if (!leaf) {
        freeNode(tail);
        zqFree(copy);
        return STORE_NOMEM;
    }
    leaf->value = copy;
    leaf->hasValue = 1;
    handDown(cand, tail);
    record(journal, CHANGE_SPLIT_BRANCH, cand, tail, m, label[m]);
    label[m] = '\0';
    if (static_cast<unsigned char>(tail->label[0]) < static_cast<unsigned char>(leaf->label[0])) {
        cand->children = tail;
        tail->sibling = leaf;
    } else {
        cand->children = leaf;
        leaf->sibling = tail;
    }
    *out = leaf;
    return STORE_OK;
}

// Changes are taken back newest first, so each finds the tree exactly as its
// store left it.
void rollBack(Journal *journal) {
    while (journal->count > 0) {
        Change *c = &journal->changes[--journal->count];
        VarNode *node = c->node;
        switch (c->kind) {
        case CHANGE_REPLACED:
            zqFree(node->value);
            node->value = c->oldValue;
            break;
        case CHANGE_VALUED:
            zqFree(node->value);
            node->value = nullptr;
            node->hasValue = 0;
            break;
        case CHANGE_ROOT:
            freeNode(node);
            zqFree(*c->rootRef);
            *c->rootRef = nullptr;
            break;
        case CHANGE_FIRST_CHILD:
            c->other->children = node->sibling;
            freeNode(node);
            break;
        case CHANGE_AFTER:
            c->other->sibling = node->sibling;
            freeNode(node);
            break;
        case CHANGE_SPLIT_END:
        case CHANGE_SPLIT_BRANCH: {
            VarNode *tail = c->other;
            if (c->kind == CHANGE_SPLIT_BRANCH) freeNode(node->children == tail ? tail->sibling : node->children);
            zqFree(node->value);
            node->value = nullptr;
            handDown(tail, node);
            node->label[c->cut] = c->cutByte;
            freeNode(tail);
            break;
        }
        }
    }
}

void commit(Journal *journal) {
    for (int32_t i = 0; i < journal->count; ++i)
        if (journal->changes[i].kind == CHANGE_REPLACED) zqFree(journal->changes[i].oldValue);
    journal->count = 0;
}

bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Base-10 conversion to a 32-bit number, saturating at the limits. True when
// the whole text converts; the empty text is 0.
bool convertIndex(const char *text, int32_t *number) {
    *number = 0;
    if (!*text) return true;
    const char *p = text;
    while (isCSpace(*p)) ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (*p < '0' || *p > '9') return false;
    int64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > INT64_C(2147483648)) magnitude = INT64_C(2147483648);
    }
    if (*p) return false;
    int64_t v = negative ? -magnitude : magnitude;
    *number = v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
    return true;
}

// The node whose path is the array's name, with or without a value.
VarNode *findArrayNode(VarNode *root, const char *arrayName) {
    int32_t consumed;
    VarNode *parent, *cand;
    VarNode *found = lookupNode(root, arrayName, &consumed, &parent, &cand);
    if (found) return found;
    if (root && !cand && !arrayName[consumed]) return parent;
    return nullptr;
}

VarNode *findRelative(VarNode *root, const char *name) {
    int32_t consumed;
    VarNode *parent, *cand;
    return lookupNode(root, name, &consumed, &parent, &cand);
}

const char *const bookkeeping[2] = {"-", "+"};

// Stores into an array that has a node of its own. A bookkeeping entry that
// is missing there (a branch point of ordinary variables, say) is created
// with the key, just as for a new array.
int32_t storeIntoArray(VarNode *arrayNode, const char *key, bool numeric, int32_t index, const char *value,
                       int32_t flags, Journal *journal, VarNode **entry) {
    VarNode *unused;
    bool missing[2];
    for (int i = 0; i < 2; ++i) {
        VarNode *b = findRelative(arrayNode, bookkeeping[i]);
        missing[i] = !b;
        if (!b || !numeric) continue;
        int32_t held;
        bool replace = !convertIndex(b->value, &held) || (i == 0 ? held > index : held < index);
        if (replace && storeVar(&arrayNode, bookkeeping[i], key, 1, journal, &unused) < 0) return STORE_NOMEM;
    }
    int32_t result = storeVar(&arrayNode, key, value, flags, journal, entry);
    if (result < 0) return result;
    for (int i = 0; i < 2; ++i)
        if (missing[i] && storeVar(&arrayNode, bookkeeping[i], key, 1, journal, &unused) < 0) return STORE_NOMEM;
    if (*entry) *entry = findRelative(arrayNode, key);
    return result;
}

// A new array: the entry, then both bookkeeping entries under full names.
int32_t storeNewArray(VarNode **root, const char *arrayName, const char *key, const char *value, int32_t flags,
                      Journal *journal, VarNode **entry) {
    size_t n = strlen(arrayName), k = strlen(key);
    char *full = static_cast<char *>(zqMalloc(n + (k > 1 ? k : 1) + 1));
    if (!full) return STORE_NOMEM;
    memcpy(full, arrayName, n);
    memcpy(full + n, key, k + 1);
    VarNode *unused;
    int32_t result = storeVar(root, full, value, flags, journal, entry);
    for (int i = 0; i < 2 && result >= 0; ++i) {
        memcpy(full + n, bookkeeping[i], 2);
        if (storeVar(root, full, key, 1, journal, &unused) < 0) result = STORE_NOMEM;
    }
    if (result >= 0 && *entry) {
        memcpy(full + n, key, k + 1);
        *entry = findRelative(*root, full);
    }
    zqFree(full);
    return result;
}

} // namespace

VarNode *lookupNode(VarNode *root, const char *name, int32_t *consumed, VarNode **parent, VarNode **candidate) {
    *consumed = 0;
    *parent = nullptr;
    *candidate = nullptr;
    if (!root || !name) return nullptr;
    // The walk runs on locals; the report is written once at the end.
    VarNode *node = root, *last = nullptr, *cand = nullptr, *found = nullptr;
    const char *n = name;
    for (;;) {
        unsigned char want = static_cast<unsigned char>(*n);
        if (node->hasValue && !want) {
            found = node;
            break;
        }
        last = node;
        cand = nullptr;
        VarNode *c = node->children;
        // No label is empty, so a used-up name stops here too.
        if (!c || static_cast<unsigned char>(c->label[0]) > want) break;
        while (c->sibling && static_cast<unsigned char>(c->sibling->label[0]) <= want) c = c->sibling;
        cand = c;
        const char *l = c->label;
        const char *p = n;
        while (*l && *l == *p) {
            ++l;
            ++p;
        }
        if (*l) break;
        n = p;
        node = c;
    }
    *consumed = static_cast<int32_t>(n - name);
    *parent = last;
    *candidate = cand;
    return found;
}

VarNode *insertVar(VarNode **root, const char *name, const char *value, int32_t flags) {
    ZQ_ALLOC_SCOPE("insertVar");
    VarNode *node;
    storeVar(root, name, value, flags, nullptr, &node);
    return node;
}

VarNode *insertArray(VarNode **root, const char *arrayName, const char *indexText, const char *value,
                     int32_t flags) {
    ZQ_ALLOC_SCOPE("insertArray");
    if (!root || !arrayName || !*arrayName || !indexText || !value) return nullptr;
    // The keys of the indexes - and + hold the lowest and highest index.
    if ((indexText[0] == '-' || indexText[0] == '+') && !indexText[1]) return nullptr;
    int32_t index;
    bool numeric = convertIndex(indexText, &index);
    char canonical[12];
    const char *key = indexText;
    if (numeric) {
        snprintf(canonical, sizeof canonical, "%ld", static_cast<long>(index));
        key = canonical;
    }

    // The stores of one call stand or fall together: a half-made array would
    // report a lowest or highest index that no entry has.
    Journal journal{};
    VarNode *entry = nullptr;
    VarNode *arrayNode = findArrayNode(*root, arrayName);
    int32_t result = arrayNode ? storeIntoArray(arrayNode, key, numeric, index, value, flags, &journal, &entry)
                               : storeNewArray(root, arrayName, key, value, flags, &journal, &entry);
    if (result < 0) {
        rollBack(&journal);
        return nullptr;
    }
    commit(&journal);
    return entry;
}

const char *findVar(VarNode *root, const char *name) {
    if (!name) return nullptr;
    VarNode *node = findRelative(root, name);
    return node ? node->value : nullptr;
}

void destroyTree(VarNode **root) {
    if (!root) return;
    VarNode *p = *root;
    while (p) {
        // Splice the children in behind p: the walk then reaches them without
        // recursion, however deep the tree.
        if (p->children) {
            VarNode *last = p->children;
            while (last->sibling) last = last->sibling;
            last->sibling = p->sibling;
            p->sibling = p->children;
            p->children = nullptr;
        }
        VarNode *next = p->sibling;
        freeNode(p);
        p = next;
    }
    *root = nullptr;
}
