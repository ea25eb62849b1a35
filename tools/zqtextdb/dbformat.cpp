// Placeholder until the database compiler lands.
#include "dbformat.h"

namespace zqtextdb {
bool buildImage(const std::vector<Entry> &, std::string &, std::string &error) {
    error = "not implemented";
    return false;
}
bool readImage(const std::string &, std::vector<Entry> &, std::string &error) {
    error = "not implemented";
    return false;
}
} // namespace zqtextdb
