// SPDX-License-Identifier: MIT
// Template files of a site and the text fields they use, for the checker
// and for the extraction of translation templates.
#ifndef ZQSITE_TEMPLATES_H
#define ZQSITE_TEMPLATES_H

#include <string>
#include <vector>

namespace zqsite {

// A text field "{?key?}" of a template: the key as written, and where its
// "{" stands (lines and byte columns from 1).
struct TextUse {
    std::string key;
    int line;
    int column;
};

// Every text field in a template's bytes, found by the library's own rule;
// fields inside template comments count too, as the run looks them up.
std::vector<TextUse> textFields(const std::string &bytes);

// Reads a whole file; false with errno set when it cannot be read.
bool readFile(const std::string &path, std::string &bytes);

// Whether bytes look like a binary file (a NUL among the first 8 KB).
bool looksBinary(const std::string &bytes);

// The template files below root/www, as paths relative to root
// ("www/status.html"), sorted; binary files are left out, and so is the
// fragment folder www/FRAGMENTS when skipFragments is set. False with a
// message when root/www cannot be read.
bool siteTemplates(const std::string &root, const std::string &fragments, bool skipFragments,
                   std::vector<std::string> &paths, std::string &error);

} // namespace zqsite

#endif
