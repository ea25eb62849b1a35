// SPDX-License-Identifier: MIT
// Renders every example of docs/template-language.md and compares the page
// and the log with the blocks that follow it, so the reference cannot drift
// from the code.
//
// An example is a ```template block, preceded by setup blocks (vars, query,
// texts, file, cmdline, error) and followed by an ```output block and
// optionally a ```log block. The setup blocks become the sections of a golden
// case and are played by the case player.
#include <algorithm>
#include <sstream>
#include <tuple>

#include "cases.h"
#include "zqtest.h"

namespace {

const char *const kDocument = "docs/template-language.md";

struct Example {
    int line = 0;        // line of the template block
    std::string heading; // innermost heading above it
    std::vector<zqtest::CaseSection> sections;
    bool haveOutput = false;
    std::string output;
    bool haveLog = false;
    bool fullLog = false;
    std::string log;
};

struct Document {
    std::vector<Example> examples;
    std::vector<std::string> problems; // malformed example groups
};

bool isSetup(const std::string &kind) {
    return kind == "vars" || kind == "query" || kind == "texts" || kind == "file" || kind == "cmdline" ||
           kind == "error";
}

// Turns a setup block into the case section that lays it out.
zqtest::CaseSection setupSection(const std::string &kind, const std::vector<std::string> &words,
                                 const std::string &body) {
    zqtest::CaseSection s{kind, words, body};
    if (kind == "texts" && s.words.empty()) s.words.push_back("var/htmltext.db");
    if (kind == "error" && !s.body.empty() && s.body.back() == '\n') s.body.pop_back();
    return s;
}

Document readDocument(const std::string &text) {
    Document doc;
    std::vector<zqtest::CaseSection> pending;
    std::istringstream in(text);
    std::string line, heading, kind, body;
    std::vector<std::string> words;
    bool inFence = false;
    bool dropNewline = false;
    int lineNo = 0, fenceLine = 0;
    auto problem = [&](int at, const std::string &what) {
        doc.problems.push_back(std::string(kDocument) + ":" + std::to_string(at) + ": " + what);
    };
    auto closeBlock = [&]() {
        if (dropNewline && !body.empty() && body.back() == '\n') body.pop_back();
        Example *last = doc.examples.empty() ? nullptr : &doc.examples.back();
        if (isSetup(kind)) {
            pending.push_back(setupSection(kind, words, body));
        } else if (kind == "template") {
            Example e;
            e.line = fenceLine;
            e.heading = heading;
            e.sections = pending;
            pending.clear();
            // Words: the file name (main.html), result=N (0) of the run.
            std::string name = "main.html", result = "0";
            for (const std::string &w : words) {
                if (w.compare(0, 7, "result=") == 0) result = w.substr(7);
                else name = w;
            }
            e.sections.push_back({"file", {name}, body});
            e.sections.push_back({"run", {name, result}, ""});
            doc.examples.push_back(e);
        } else if (kind == "output") {
            if (!last || last->haveOutput || !pending.empty()) problem(fenceLine, "output block without its template");
            else { last->haveOutput = true; last->output = body; }
        } else if (kind == "log") {
            if (!last || last->haveLog || !pending.empty()) problem(fenceLine, "log block without its template");
            else {
                last->haveLog = true;
                last->fullLog = std::find(words.begin(), words.end(), "full") != words.end();
                last->log = body;
            }
        }
    };
    while (std::getline(in, line)) {
        ++lineNo;
        if (!inFence) {
            if (line.compare(0, 3, "```") == 0) {
                inFence = true;
                fenceLine = lineNo;
                std::istringstream info(line.substr(3));
                kind.clear();
                info >> kind;
                words.clear();
                dropNewline = false;
                for (std::string w; info >> w;) {
                    if (w == "-n") dropNewline = true;
                    else words.push_back(w);
                }
                body.clear();
            } else if (!line.empty() && line[0] == '#') {
                heading = line.substr(line.find_first_not_of("# "));
            }
        } else if (line == "```") {
            inFence = false;
            closeBlock();
        } else {
            body += line + "\n";
        }
    }
    if (inFence) problem(fenceLine, "unclosed block");
    if (!pending.empty()) problem(lineNo, "setup blocks without a template");
    for (const Example &e : doc.examples)
        if (!e.haveOutput) problem(e.line, "template without an output block");
    return doc;
}

const Document &document() {
    static const Document doc = readDocument(zqtest::readFile(std::string(ZQ_SOURCE_DIR) + "/" + kDocument));
    return doc;
}

// Paths under the scratch root read as they do on the device.
std::string devicePaths(std::string log) {
    for (size_t at; (at = log.find("(./")) != std::string::npos;) log.erase(at + 1, 1);
    return log;
}

// The log without the lines every run writes: the tooltip mode, the request
// variables the setup hands over, and the run statistics.
std::string templateLog(const std::string &log) {
    std::istringstream in(log);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 33, "vexlo - $HTML_TOOLTIPS is set to ") == 0) continue;
        if (line.compare(0, 26, "vexlo - CGI-Variable set: ") == 0) continue;
        if (line.find("HTML-Text-Fields parsed") != std::string::npos) continue;
        out += line + "\n";
    }
    return out;
}

using ExampleMode = std::tuple<size_t, uint32_t>;

class DocExample : public zqtest::ZqTest, public ::testing::WithParamInterface<ExampleMode> {};

TEST(DocDocument, ExamplesAreWellFormed) {
    const Document &doc = document();
    EXPECT_FALSE(doc.examples.empty()) << kDocument << " holds no examples";
    for (const std::string &p : doc.problems) ADD_FAILURE() << p;
}

// A missing log block means that the template logs nothing of its own. Each
// of the executor's ways renders as documented.
TEST_P(DocExample, RendersAsDocumented) {
    zqtest::FastPathMode mode(std::get<1>(GetParam()));
    const Example &e = document().examples[std::get<0>(GetParam())];
    std::string where = std::string(kDocument) + ":" + std::to_string(e.line) + " (" + e.heading + ")";
    zqtest::layoutCase(where, e.sections);
    if (HasFatalFailure()) return;
    zqtest::CasePlay play = zqtest::playCase(where, e.sections);
    ASSERT_TRUE(play.created) << where;
    for (const zqtest::CaseCall &c : play.calls) EXPECT_EQ(c.result, c.expected) << where << ": result of " << c.what;
    EXPECT_EQ(play.page, e.output) << where << ": output";
    std::string log = devicePaths(zqtest::normalizedLog());
    if (e.fullLog) EXPECT_EQ(log, e.log) << where << ": log";
    else EXPECT_EQ(templateLog(log), e.haveLog ? e.log : "") << where << ": log";
}

std::vector<size_t> exampleIndexes() {
    std::vector<size_t> out;
    for (size_t i = 0; i < document().examples.size(); ++i) out.push_back(i);
    return out;
}

// Heading and position under it: stable while examples elsewhere change.
std::string exampleName(const ::testing::TestParamInfo<ExampleMode> &info) {
    const std::vector<Example> &all = document().examples;
    size_t index = std::get<0>(info.param);
    size_t nth = 1;
    for (size_t i = 0; i < index; ++i) nth += all[i].heading == all[index].heading;
    std::string name;
    for (char c : all[index].heading) name += isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name + "_" + std::to_string(nth) + zqtest::fastPathModeName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Doc, DocExample,
                         ::testing::Combine(::testing::ValuesIn(exampleIndexes()),
                                            ::testing::ValuesIn(zqtest::fastPathModes())),
                         exampleName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DocExample);

} // namespace
