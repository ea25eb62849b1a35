// SPDX-License-Identifier: MIT
// Reading and writing text database images (the trie file format that the
// library maps).
//
// Image layout written by buildImage, identical on every host:
//   0..7    magic "zqtextdb"
//   8..11   format version (1), little-endian
//   12..15  number of nodes, little-endian
//   16..    the node array, 8 bytes a node, in breadth-first order: the root,
//           then each node's children as one block, blocks in the order of
//           their parents; children sorted by the first byte of their labels
//   then    the strings, in node order: each node's label and a NUL, followed
//           by its text and a NUL when it carries one (valueDistance is the
//           label's length + 1)
// Keys are sorted as unsigned bytes. The library skips the header; readImage
// does not require it either, so it reads databases of other origins.
#ifndef ZQTEXTDB_DBFORMAT_H
#define ZQTEXTDB_DBFORMAT_H

#include <cstdint>
#include <string>
#include <vector>

namespace zqtextdb {

struct Entry {
    std::string key;
    std::string text;
};

constexpr char kMagic[8] = {'z', 'q', 't', 'e', 'x', 't', 'd', 'b'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderSize = 16;
constexpr size_t kNodeSize = 8;
// A label is at most this long, so that a text starts at most 4095 bytes
// after its label; longer key pieces are split over a chain of nodes.
constexpr size_t kMaxLabel = 4094;
constexpr size_t kMaxNodes = size_t(1) << 20;    // child indexes have 20 bits
constexpr size_t kMaxArrayBytes = size_t(1) << 30; // string offsets have 30 bits

// Builds a database image from entries in any order. Returns false, with a
// message in error, for a duplicate key, a key or text that holds a NUL, or a
// database beyond the format's limits. The empty key is the root's text.
bool buildImage(const std::vector<Entry> &entries, std::string &image, std::string &error);

// Reads every entry of an image back, in key order. Returns false, with a
// message in error, for a damaged image: one too short for the header and the
// root node, a node index, label or text outside the image, an unterminated
// string, an empty label, children out of order, or a node reached twice (a
// loop). Every entry read is one that the library's search finds.
bool readImage(const std::string &image, std::vector<Entry> &entries, std::string &error);

} // namespace zqtextdb

#endif
