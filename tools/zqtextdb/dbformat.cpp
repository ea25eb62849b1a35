// SPDX-License-Identifier: MIT
// Building and reading text database images. Words are written and read byte
// by byte, little-endian, so an image is the same whatever host builds it.
#include "dbformat.h"

#include <algorithm>
#include <cstring>

#include "codec.h"

namespace zqtextdb {

namespace {

// Turns key and text pairs into a trie packed in one byte string, and walks such a string back
// into pairs. buildImage sorts the entries, describes every node as a range of the sorted list,
// and only then, with the sizes known, allocates and fills the image. readImage follows the child
// indexes from the root and checks each index and offset against the image size before using it.
// Both rely on the same two words per node: first child in the low 20 bits with the label-to-text
// distance above, then the label offset in 30 bits with a more-siblings flag in bit 30.
constexpr uint32_t kChildMask = 0x000FFFFFu;
constexpr unsigned kDistanceShift = 20;
constexpr uint32_t kLabelMask = 0x3FFFFFFFu;
constexpr uint32_t kMoreSiblings = 0x40000000u;

void putWord(std::string &out, size_t at, uint32_t w) {
    out[at] = static_cast<char>(w & 0xFF);
    out[at + 1] = static_cast<char>((w >> 8) & 0xFF);
    out[at + 2] = static_cast<char>((w >> 16) & 0xFF);
    out[at + 3] = static_cast<char>((w >> 24) & 0xFF);
}

uint32_t getWord(const std::string &in, size_t at) {
    // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended over the
    // higher bytes of the word.
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(in[at + i])); };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

// A key that is a prefix of another sorts first, "ab" before "abc". buildImage depends on this:
// the entry that ends at a node is the first of the node's range.
bool lessBytes(const std::string &a, const std::string &b) {
    size_t n = std::min(a.size(), b.size());
    int c = n ? std::memcmp(a.data(), b.data(), n) : 0; // memcmp compares unsigned bytes
    return c != 0 ? c < 0 : a.size() < b.size();
}

// Prints a key for a message, bytes outside printable ASCII as \xHH.
std::string shown(const std::string &key) {
    std::string out;
    for (unsigned char c : key) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            zqcodec::appendHex(out, c);
        }
    }
    return out;
}

struct BuildNode {
    size_t lo, hi; // the range of sorted entries below this node
    size_t depth;  // key bytes consumed at the end of this node's label
    // An offset into the key of any entry in the range, since they all share these bytes.
    size_t labelStart, labelLength;
    // True when entry lo ends exactly here; its text is then this node's, and the children start
    // at lo + 1.
    bool hasText;
    // 0 can stand for no children because index 0 is the root, which is nobody's child.
    size_t firstChild = 0;
    size_t childCount = 0;
};

} // namespace

bool buildImage(const std::vector<Entry> &entries, std::string &image, std::string &error) {
    std::vector<const Entry *> sorted;
    sorted.reserve(entries.size());
    for (const Entry &e : entries) {
        // A NUL ends every string in the image, so one inside a key or text would cut it short
        // when read back.
        if (e.key.find('\0') != std::string::npos) {
            error = "key '" + shown(e.key) + "' holds a NUL byte";
            return false;
        }
        if (e.text.find('\0') != std::string::npos) {
            error = "the text of key '" + shown(e.key) + "' holds a NUL byte";
            return false;
        }
        sorted.push_back(&e);
    }
    std::sort(sorted.begin(), sorted.end(), [](const Entry *a, const Entry *b) { return lessBytes(a->key, b->key); });
    // Sorting puts equal keys side by side, so comparing neighbours finds them all. The expansion
    // below needs distinct keys, as a node has room for one text.
    for (size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i]->key == sorted[i - 1]->key) {
            error = "duplicate key '" + shown(sorted[i]->key) + "'";
            return false;
        }
    }
    auto keyOf = [&](size_t i) -> const std::string & { return sorted[i]->key; };

    // Nodes are created in breadth-first order, and the node vector is its own
    // queue: node i's children are appended as one block when i is expanded.
    std::vector<BuildNode> nodes;
    nodes.push_back({0, sorted.size(), 0, 0, 0, !sorted.empty() && keyOf(0).empty()});
    for (size_t i = 0; i < nodes.size(); ++i) {
        // This must be a copy: push_back below may move the vector's storage and leave a reference
        // dangling.
        BuildNode node = nodes[i];
        size_t at = node.lo + (node.hasText ? 1 : 0);
        size_t first = nodes.size();
        while (at < node.hi) {
            // The group of entries whose next byte is the same.
            unsigned char byte = static_cast<unsigned char>(keyOf(at)[node.depth]);
            size_t end = at + 1;
            while (end < node.hi && static_cast<unsigned char>(keyOf(end)[node.depth]) == byte) ++end;
            // Sorted, the group's common prefix is that of its first and last keys.
            const std::string &a = keyOf(at), &b = keyOf(end - 1);
            size_t length = 1;
            // The cap splits long pieces: a lone key of 5000 bytes becomes a 4094-byte node
            // without text and a child with the other 906 bytes.
            size_t most = std::min({a.size(), b.size(), node.depth + kMaxLabel}) - node.depth;
            while (length < most && a[node.depth + length] == b[node.depth + length]) ++length;
            size_t depth = node.depth + length;
            // Keys "ab", "abc" and "b" give the root children "ab" (node 1, with text) and "b"
            // (node 2); expanding node 1 later adds "c" as node 3.
            nodes.push_back({at, end, depth, node.depth, length, a.size() == depth});
            // Tested after every node, so indexes never outgrow their 20 bits and the vector stops
            // growing at the first node too many.
            if (nodes.size() > kMaxNodes) {
                error = "too many nodes for the format (at most " + std::to_string(kMaxNodes) + ")";
                return false;
            }
            at = end;
        }
        nodes[i].firstChild = nodes.size() > first ? first : 0;
        nodes[i].childCount = nodes.size() - first;
    }

    size_t arrayBytes = nodes.size() * kNodeSize;
    size_t stringBytes = 0;
    for (const BuildNode &n : nodes) {
        stringBytes += n.labelLength + 1;
        if (n.hasText) stringBytes += sorted[n.lo]->text.size() + 1;
    }
    // Within this limit every string offset fits the 30 bits of kLabelMask and leaves the sibling
    // flag alone.
    if (arrayBytes + stringBytes > kMaxArrayBytes) {
        error = "database too large for the format (nodes and strings over 1 GiB)";
        return false;
    }

    // Filling with NULs also supplies every string's terminator; the code below copies only the
    // bytes and steps over the NUL.
    image.assign(kHeaderSize + arrayBytes + stringBytes, '\0');
    std::memcpy(&image[0], kMagic, sizeof kMagic);
    putWord(image, 8, kVersion);
    putWord(image, 12, static_cast<uint32_t>(nodes.size()));

    // The flag is set on every child but the last of its block, which is how a reader finds the
    // block's end. The root keeps 0.
    std::vector<uint32_t> moreSiblings(nodes.size(), 0);
    for (const BuildNode &n : nodes)
        for (size_t c = 0; c + 1 < n.childCount; ++c) moreSiblings[n.firstChild + c] = kMoreSiblings;

    size_t offset = arrayBytes; // string offsets count from the node array
    for (size_t i = 0; i < nodes.size(); ++i) {
        const BuildNode &n = nodes[i];
        size_t labelOffset = offset;
        if (n.labelLength) std::memcpy(&image[kHeaderSize + offset], keyOf(n.lo).data() + n.labelStart, n.labelLength);
        offset += n.labelLength + 1;
        uint32_t distance = 0;
        if (n.hasText) {
            const std::string &text = sorted[n.lo]->text;
            // At least 1 even for the root's empty label, so 0 is free to mean no text, and at
            // most 4095, which fits the 12 bits above the child index.
            distance = static_cast<uint32_t>(n.labelLength + 1);
            if (!text.empty()) std::memcpy(&image[kHeaderSize + offset], text.data(), text.size());
            offset += text.size() + 1;
        }
        size_t at = kHeaderSize + i * kNodeSize;
        // In the example of "ab", "abc" and "b", four nodes take 32 bytes and the root's empty
        // label one more, so "ab" lies at offset 33: its words are 0x00300003 and 0x40000021.
        putWord(image, at, static_cast<uint32_t>(n.firstChild) | distance << kDistanceShift);
        putWord(image, at + 4, static_cast<uint32_t>(labelOffset) | moreSiblings[i]);
    }
    return true;
}

bool readImage(const std::string &image, std::vector<Entry> &entries, std::string &error) {
    entries.clear();
    if (image.size() < kHeaderSize + kNodeSize) {
        error =
            "damaged database: " + std::to_string(image.size()) + " bytes, too short for the header and the root node";
        return false;
    }
    const size_t limit = image.size() - kHeaderSize;
    // Only an upper bound: the string bytes are counted as if they were nodes, because the
    // header's count is not read.
    const size_t nodeCount = limit / kNodeSize;
    auto damaged = [&](size_t node, const std::string &what) {
        error = "damaged database: node " + std::to_string(node) + " (file offset " +
                std::to_string(kHeaderSize + node * kNodeSize) + "): " + what;
        // A failure hands back no entries, not even those already read.
        entries.clear();
        return false;
    };
    // The NUL-terminated string at array offset off, if it ends inside the image.
    auto stringAt = [&](size_t off, std::string &out) {
        if (off >= limit) return false;
        const char *start = image.data() + kHeaderSize + off;
        const void *nul = std::memchr(start, 0, limit - off);
        if (!nul) return false;
        out.assign(start, static_cast<const char *>(nul));
        return true;
    };

    struct Pending {
        size_t node;
        std::string key;
    };
    // Marking each node once bounds the walk by nodeCount, whatever the indexes say.
    std::vector<bool> seen(nodeCount, false);
    std::vector<Pending> stack;
    stack.push_back({0, std::string()});
    seen[0] = true;
    // Depth first, with a node's own text taken before its children, so a key comes out before the
    // longer keys that begin with it. The explicit stack lets a long chain of nodes use heap
    // instead of call stack.
    while (!stack.empty()) {
        Pending p = std::move(stack.back());
        stack.pop_back();
        uint32_t w0 = getWord(image, kHeaderSize + p.node * kNodeSize);
        uint32_t w1 = getWord(image, kHeaderSize + p.node * kNodeSize + 4);
        uint32_t distance = w0 >> kDistanceShift;
        if (distance != 0) {
            size_t textOffset = static_cast<size_t>(w1 & kLabelMask) + distance;
            std::string text;
            std::string where = " at offset " + std::to_string(textOffset);
            if (textOffset >= limit) return damaged(p.node, "text" + where + " lies outside the file");
            if (!stringAt(textOffset, text))
                return damaged(p.node, "text" + where + " is not terminated inside the file");
            entries.push_back({p.key, text});
        }
        size_t child = w0 & kChildMask;
        if (child == 0) continue;
        // Collect the children first, then push them in reverse so that they
        // are visited in ascending order: the entries come out in key order.
        std::vector<Pending> children;
        // Lower than any byte value, so the first child passes whatever its label starts with.
        int previous = -1;
        // The loop ends at the first child without the sibling flag; a block that never ends runs
        // into one of the two checks below.
        for (size_t c = child;; ++c) {
            if (c >= nodeCount) return damaged(p.node, "child index " + std::to_string(c) + " lies outside the file");
            if (seen[c])
                return damaged(p.node,
                               "child index " + std::to_string(c) + " is reached twice (a loop or a shared node)");
            seen[c] = true;
            uint32_t cw1 = getWord(image, kHeaderSize + c * kNodeSize + 4);
            size_t labelOffset = cw1 & kLabelMask;
            std::string label;
            std::string where = " at offset " + std::to_string(labelOffset);
            if (labelOffset >= limit) return damaged(c, "label" + where + " lies outside the file");
            if (!stringAt(labelOffset, label))
                return damaged(c, "label" + where + " is not terminated inside the file");
            if (label.empty()) return damaged(c, "empty label");
            int first = static_cast<unsigned char>(label[0]);
            // Equal first bytes are refused too, since the next key byte must select a single
            // child.
            if (first <= previous) return damaged(c, "children not in ascending order of their first bytes");
            previous = first;
            children.push_back({c, p.key + label});
            if (!(cw1 & kMoreSiblings)) break;
        }
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
    }
    return true;
}

} // namespace zqtextdb
