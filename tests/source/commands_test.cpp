// SPDX-License-Identifier: MIT
// The command table against what else knows the commands: the scanner's
// keyword rules, the reference's list of commands and the fuzzer's
// dictionary. (The grammar takes its
// ids and arities from the table where it is compiled.)
#include <regex>
#include <set>
#include <sstream>

#include "scan_support.h"
#include "source/commands.h"

using namespace scantest;

namespace {

std::string readSource(const char *path) { return zqtest::readFile(std::string(ZQ_SOURCE_DIR) + "/" + path); }

std::vector<std::string> formsOf(const CommandInfo &c) {
    std::vector<std::string> forms;
    std::istringstream in(c.forms);
    for (std::string form; std::getline(in, form);) forms.push_back(form);
    return forms;
}

class CommandForms : public ScanTest {};

// Every form, its values written as "x", opens its row's command and takes
// a number of arguments the row allows; so does the first form without the
// word that may be left out.
TEST_F(CommandForms, EveryFormScansToItsToken) {
    for (const CommandInfo &c : kCommandTable) {
        std::vector<std::string> forms = formsOf(c);
        std::string lead = std::string(c.word).substr(0, std::string(c.word).find(' ') + 1);
        if (c.leadOptional) forms.push_back("<?" + forms[0].substr(2 + lead.size()));
        for (const std::string &form : forms) {
            std::string text = std::regex_replace(form, std::regex("[A-Z]+"), "x");
            finish();
            start();
            ASSERT_EQ(push("main.html", text), 1);
            std::vector<Token> tokens = lexAll();
            ASSERT_GE(tokens.size(), 2u) << form;
            EXPECT_EQ(tokens[0].code, c.token) << form << ": " << render(tokens);
            int args = 0;
            size_t i = 1;
            for (; i < tokens.size() && tokens[i].code != CMD_END; ++i) args += tokens[i].code == ARG_END;
            ASSERT_LT(i, tokens.size()) << form << ": " << render(tokens);
            if (tokens[i - 1].code != ARG_END && i > 1) ++args;
            // A set's name is the keyword's value; an array entry's index is an argument.
            EXPECT_GE(args, c.minArgs) << form << ": " << render(tokens);
            EXPECT_LE(args, c.maxArgs) << form << ": " << render(tokens);
        }
    }
}

// The scanner opens no command the table does not have.
TEST(CommandTable, HoldsEveryKeywordRuleOfTheScanner) {
    // A rule is a line that starts with an opener, with the indented lines
    // of its action after it.
    std::istringstream in(readSource("src/source/scanner.l"));
    std::regex returns(R"(return (F_\w+);)");
    std::set<std::string> returned;
    bool inRule = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("{OPEN}", 0) == 0) inRule = true;
        else if (line.empty() || (line[0] != ' ' && line[0] != '\t')) inRule = false;
        for (std::sregex_iterator it(line.begin(), line.end(), returns); inRule && it != std::sregex_iterator(); ++it)
            returned.insert((*it)[1]);
    }
    returned.erase("F_UNDEF"); // "<?" without a command word
    EXPECT_EQ(returned.size(), static_cast<size_t>(kCommandCount));
    for (const std::string &name : returned) {
        int code = 0;
        for (int i = 0; i < 307 - 258 + 1; ++i)
            if (name == tokenNames[i]) code = 258 + i;
        EXPECT_NE(commandOfToken(code), nullptr) << name << " is returned by a keyword rule but has no row";
    }
}

// The reference lists the commands as the table does, one row each.
TEST(CommandTable, IsTheReferencesListOfCommands) {
    std::istringstream in(readSource("docs/template-language.md"));
    std::vector<std::string> listed;
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#", 0) == 0) inSection = line == "### The commands";
        if (inSection && line.rfind("| `", 0) == 0) listed.push_back(line);
    }
    std::vector<std::string> rows;
    for (const CommandInfo &c : kCommandTable) {
        std::string forms;
        for (const std::string &form : formsOf(c)) forms += (forms.empty() ? "`" : ", `") + form + "`";
        EXPECT_EQ(std::string(c.help).find('|'), std::string::npos) << c.word;
        rows.push_back("| `" + std::string(c.word) + "` | " + forms + " | " + c.help + " |");
    }
    EXPECT_EQ(listed, rows);
}

// The fuzzer's dictionary has every command word.
TEST(CommandTable, WordsAreInTheFuzzersDictionary) {
    std::string dict = readSource("tests/fuzz/template.dict");
    for (const CommandInfo &c : kCommandTable) {
        std::string word = c.word;
        bool found = dict.find("\n\"" + word + " ") != std::string::npos;
        if (c.leadOptional) found = found || dict.find("\n\"" + word.substr(word.find(' ') + 1) + " ") != std::string::npos;
        EXPECT_TRUE(found) << word;
    }
}

} // namespace
