// SPDX-License-Identifier: MIT
// The text database file: mapping it and the key search.
//
// The file format gives no sizes and a valid database needs no checks, but a
// damaged one must not make the search read outside the mapping, loop or
// crash. So every node index, label and text the search touches is checked
// against the mapped size, and a key whose path runs into damage is simply
// not found. Files are little-endian whatever the host is (textdbWord).
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "textdb/textdb.h"

// A search resumes the walk of the last key searched in the same mapping
// (SearchPath): the walk to a node reads no key byte beyond those it had
// taken there, so a key that begins with the same bytes reaches the same
// node, and the search resumes at the deepest node within the prefix the
// two keys share. A page's text keys mostly share long prefixes
// ("status.if.name", "status.if.kind").

int32_t loadMmapTree(const char *path, const uint8_t **tree, size_t *size) {
    *tree = nullptr;
    *size = 0;
    // O_NONBLOCK keeps a FIFO in the database's place from blocking the open;
    // it changes nothing for a regular file.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < TEXTDB_MIN_SIZE ||
        static_cast<unsigned long long>(st.st_size) > SIZE_MAX) {
        close(fd);
        return -1;
    }
    size_t length = static_cast<size_t>(st.st_size);
    void *base = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        close(fd);
        return -1;
    }
    *tree = static_cast<const uint8_t *>(base) + TEXTDB_HEADER_SIZE;
    *size = length;
    return fd;
}

void unloadMmapTree(int32_t fd, const uint8_t **tree, size_t size) {
    if (!*tree) return;
    // A later mapping may come to the same address. A run forgets the walk
    // when it starts, so only the running one can hold this mapping's.
    if (inpr && inpr->textSearch.tree == *tree) inpr->textSearch.tree = nullptr;
    const uint8_t *base = *tree - TEXTDB_HEADER_SIZE;
    *tree = nullptr;
    munmap(const_cast<uint8_t *>(base), size);
    close(fd);
}

// At most 255 children can begin with distinct non-NUL bytes; a longer run of
// siblings is damage, and the cap bounds the work of one step.
#define MAX_SIBLINGS 255


// Where the first differing byte of two words loaded from memory lies.
static inline uint32_t firstDifference(uint64_t x) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return static_cast<uint32_t>(__builtin_clzll(x)) >> 3;
#else
    return static_cast<uint32_t>(__builtin_ctzll(x)) >> 3;
#endif
}

// How many of the first most bytes of a and b are the same, eight a step;
// the last step reads the eight bytes that end at most again.
static inline uint32_t sharedBytes(const unsigned char *a, const unsigned char *b, uint32_t most) {
    uint32_t shared = 0;
    if (most < 8) {
        while (shared < most && a[shared] == b[shared]) ++shared;
        return shared;
    }
    for (; shared + 8 <= most; shared += 8) {
        uint64_t x, y;
        memcpy(&x, a + shared, 8);
        memcpy(&y, b + shared, 8);
        if (x != y) return shared + firstDifference(x ^ y);
    }
    if (shared == most) return most;
    uint64_t x, y;
    memcpy(&x, a + most - 8, 8);
    memcpy(&y, b + most - 8, 8);
    // The bytes before shared are equal, so a difference lies behind them.
    return x == y ? most : most - 8 + firstDifference(x ^ y);
}

template <bool Resume>
static inline __attribute__((always_inline)) const char *
search(const uint8_t *tree, size_t size, const char *key, size_t keyLength, int32_t *flag, SearchPath *path);

const char *findMmapVar(const uint8_t *tree, size_t size, const char *key, int32_t *flag) {
    return search<false>(tree, size, key, 0, flag, nullptr);
}

const char *findMmapVarResuming(SearchPath *path, const uint8_t *tree, size_t size, const char *key,
                                size_t keyLength) {
    return search<true>(tree, size, key, keyLength, nullptr, path);
}

template <bool Resume>
static inline __attribute__((always_inline)) const char *
search(const uint8_t *tree, size_t size, const char *key, size_t keyLength, int32_t *flag, SearchPath *path) {
    if (!tree || !key || size < TEXTDB_MIN_SIZE) return nullptr;
    // Invariant: every byte read below lies in tree[0 .. limit - 1].
    const size_t limit = size - TEXTDB_HEADER_SIZE;
    const size_t nodeCount = limit / TEXTDB_NODE_SIZE;
    const unsigned char *k = reinterpret_cast<const unsigned char *>(key);
    size_t n = 0;
    // A sibling the first step's scan may start from instead of the first child.
    size_t from = 0;
    if (Resume) {
        uint32_t depth = 0;
        uint32_t shared = 0;
        uint32_t known = keyLength < SEARCH_KEY_MAX ? static_cast<uint32_t>(keyLength) : SEARCH_KEY_MAX;
        if (path->tree == tree && path->size == size) {
            // The bytes this key shares with the recorded one, eight a step
            // where both have them.
            uint32_t most = known < path->keyLength ? known : path->keyLength;
            shared = sharedBytes(k, path->key, most);
            // Mostly the deepest nodes: the keys differ near their ends.
            uint32_t recorded = path->depth;
            depth = recorded;
            while (depth > 0 && path->taken[depth - 1] > shared) --depth;
            // The recorded walk went on from the resumed node to the sibling
            // after it. Every sibling its scan passed, it passed because its
            // first byte was at most the recorded key's byte; a key byte not
            // smaller passes them too, so the scan goes on from that sibling.
            if (depth > 0 && depth < recorded) {
                uint32_t at = path->taken[depth - 1];
                if (at < path->keyLength && k[at] >= path->key[at]) from = path->node[depth];
            }
        }
        // The walk records the node it resumes at again.
        if (depth > 0) {
            --depth;
            n = path->node[depth];
            k += path->taken[depth];
        }
        path->tree = tree;
        path->size = size;
        path->depth = depth;
        // Only the bytes behind the shared ones are new.
        zqCopyBytes(reinterpret_cast<char *>(path->key) + shared, key + shared, known - shared);
        path->keyLength = known;
    }
    for (;;) {
        if (Resume && path->depth < SEARCH_PATH_MAX) {
            uint32_t taken = static_cast<uint32_t>(k - reinterpret_cast<const unsigned char *>(key));
            if (taken <= path->keyLength) {
                path->taken[path->depth] = taken;
                path->node[path->depth] = static_cast<uint32_t>(n);
                ++path->depth;
            }
        }
        const uint8_t *node = tree + n * TEXTDB_NODE_SIZE;
        uint32_t w0 = textdbWord(node);
        uint32_t w1 = textdbWord(node + 4);
        uint32_t distance = w0 >> TEXTDB_DISTANCE_SHIFT;
        if (distance != 0 && *k == 0) {
            size_t text = static_cast<size_t>(w1 & TEXTDB_LABEL_MASK) + distance;
            // A text must end inside the mapping; when the mapping's last byte
            // is a NUL (always, in a valid file) every text that starts inside
            // it does.
            if (text >= limit) return nullptr;
            if (tree[limit - 1] != 0 && !memchr(tree + text, 0, limit - text)) return nullptr;
            if (!Resume && flag) *flag = (w1 & TEXTDB_NODE_FLAG) ? 1 : 0;
            return reinterpret_cast<const char *>(tree + text);
        }
        size_t child = w0 & TEXTDB_CHILD_MASK;
        if (child == 0 || child >= nodeCount) return nullptr;
        const unsigned c = *k;
        const uint8_t *childNode = tree + child * TEXTDB_NODE_SIZE;
        uint32_t word = textdbWord(childNode + 4);
        size_t label = word & TEXTDB_LABEL_MASK;
        if (label >= limit || tree[label] > c) return nullptr;
        // The last sibling the step may reach: inside the node array, and at
        // most MAX_SIBLINGS after the first.
        size_t last = nodeCount - 1;
        if (last - child > MAX_SIBLINGS) last = child + MAX_SIBLINGS;
        if (Resume && from) {
            child = from;
            childNode = tree + child * TEXTDB_NODE_SIZE;
            word = textdbWord(childNode + 4);
            label = word & TEXTDB_LABEL_MASK;
            from = 0;
        }
        while (word & TEXTDB_MORE_SIBLINGS) {
            if (child >= last) return nullptr;
            uint32_t next = textdbWord(childNode + TEXTDB_NODE_SIZE + 4);
            size_t nextLabel = next & TEXTDB_LABEL_MASK;
            if (nextLabel >= limit) return nullptr;
            if (tree[nextLabel] > c) break;
            ++child;
            childNode += TEXTDB_NODE_SIZE;
            label = nextLabel;
            word = next;
        }
        // Compare the label with the key; a key that ends inside the label
        // differs from it at the key's NUL.
        size_t length = 0;
        for (;; ++length) {
            if (label + length >= limit) return nullptr; // label not terminated
            uint8_t b = tree[label + length];
            if (b == 0) break;
            if (k[length] != b) return nullptr;
        }
        // An empty label would not advance the key, and a child index that
        // loops back could then repeat forever. With labels of one byte or
        // more the walk ends after at most strlen(key) steps.
        if (length == 0) return nullptr;
        k += length;
        n = child;
    }
}
