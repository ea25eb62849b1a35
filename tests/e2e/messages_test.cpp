// SPDX-License-Identifier: MIT
// Holds the message list of docs/template-language.md against the catalogue
// of src/base/messages.h: every documented message is a format of the
// catalogue's first part, and every format of that part is documented.
//
// A row of the list names a message in backticks, with FILE, LINE, KEY, N,
// X, NAME, PATH and IDnnn for the values and "..." for any rest. "(or `W`)"
// after it stands for the same message with one word replaced by W, and
// "(and for each command word)" for the messages that differ after "<? ".
#include <regex>
#include <set>
#include <sstream>

#include "zqtest.h"

namespace {

struct Format {
    std::string name;
    std::string skeleton; // the format with every conversion as '\x01'
};

struct Row {
    int line = 0;
    std::string text;
    std::string alternative; // the W of "(or `W`)"
    bool eachCommandWord = false;
};

std::string readSource(const char *path) { return zqtest::readFile(std::string(ZQ_SOURCE_DIR) + "/" + path); }

// The formats between the first part's heading and the second's.
std::vector<Format> documentedFormats() {
    std::string header = readSource("src/base/messages.h");
    size_t from = header.find("/* --- caused by templates");
    size_t to = header.find("/* --- ", from + 1);
    std::string part = header.substr(from, to - from);
    std::vector<Format> formats;
    std::regex define(R"(#define (MSG_\w+) (?:\\\n\s*)?"(.*)\\n\"\n)");
    std::regex conversion(R"(%[-0-9.]*l*[sdXu])");
    for (std::sregex_iterator it(part.begin(), part.end(), define), end; it != end; ++it)
        formats.push_back({(*it)[1], std::regex_replace((*it)[2].str(), conversion, "\x01")});
    return formats;
}

std::vector<Row> documentedRows() {
    std::istringstream in(readSource("docs/template-language.md"));
    std::vector<Row> rows;
    std::string line;
    bool inSection = false;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.rfind("## ", 0) == 0) inSection = line == "## Log messages";
        if (!inSection || line.rfind("| `", 0) != 0) continue;
        size_t end = line.find('`', 3);
        std::string cell = line.substr(0, line.find(" | ", end));
        Row row{number, line.substr(3, end - 3)};
        size_t alt = cell.find("(or `");
        if (alt != std::string::npos) row.alternative = cell.substr(alt + 5, cell.find('`', alt + 5) - alt - 5);
        row.eachCommandWord = cell.find("(and for each command word)") != std::string::npos;
        rows.push_back(row);
    }
    return rows;
}

std::string escapeForRegex(const std::string &text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// The row's message as a pattern over skeletons.
std::regex pattern(const std::string &text) {
    std::string p = escapeForRegex(text);
    p = std::regex_replace(p, std::regex(R"(\b(FILE|LINE|KEY|NAME|PATH|N|X)\b)"), "\x01");
    p = std::regex_replace(p, std::regex("IDnnn"), "ID\x01");
    p = std::regex_replace(p, std::regex(R"(\\\.\\\.\\\.)"), ".*");
    return std::regex(p);
}

// The row itself and the messages it stands for.
std::vector<std::string> variants(const Row &row) {
    std::vector<std::string> texts{row.text};
    if (!row.alternative.empty()) {
        std::istringstream words(row.text);
        std::vector<std::string> list;
        for (std::string w; words >> w;) list.push_back(w);
        for (size_t i = 0; i < list.size(); ++i) {
            std::string text;
            for (size_t j = 0; j < list.size(); ++j) text += (j ? " " : "") + (j == i ? row.alternative : list[j]);
            texts.push_back(text);
        }
    }
    if (row.eachCommandWord) texts.push_back(row.text.substr(0, row.text.find("<? ") + 3) + "...");
    return texts;
}

bool rowMatches(const Row &row, const Format &format, bool withVariants) {
    std::vector<std::string> texts = withVariants ? variants(row) : std::vector<std::string>{row.text};
    for (const std::string &text : texts)
        if (std::regex_match(format.skeleton, pattern(text))) return true;
    return false;
}

TEST(DocMessages, TheListAndTheCatalogueAgree) {
    std::vector<Format> formats = documentedFormats();
    std::vector<Row> rows = documentedRows();
    ASSERT_GT(formats.size(), 10u);
    ASSERT_GT(rows.size(), 10u);
    for (const Row &row : rows) {
        bool found = false;
        for (const Format &f : formats) found = found || rowMatches(row, f, false);
        EXPECT_TRUE(found) << "docs/template-language.md:" << row.line << ": `" << row.text
                           << "` is no message of src/base/messages.h's first part";
    }
    for (const Format &f : formats) {
        bool found = false;
        for (const Row &row : rows) found = found || rowMatches(row, f, true);
        EXPECT_TRUE(found) << f.name << " is missing from the list in docs/template-language.md";
    }
}

} // namespace
