// Reading and writing text database images (the trie file format).
#ifndef ZQTEXTDB_DBFORMAT_H
#define ZQTEXTDB_DBFORMAT_H

#include <string>
#include <vector>

namespace zqtextdb {

struct Entry {
    std::string key;
    std::string text;
};

// Builds a database image from entries in any order. Returns false, with a
// message in error, for a duplicate key or a text that holds a NUL.
bool buildImage(const std::vector<Entry> &entries, std::string &image, std::string &error);

// Reads every entry of an image back, in key order. Returns false, with a
// message in error, for a damaged image.
bool readImage(const std::string &image, std::vector<Entry> &entries, std::string &error);

} // namespace zqtextdb

#endif
