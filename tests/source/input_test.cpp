// SPDX-License-Identifier: MIT
// Scanner input: template bytes out of the mapping, text fields replaced.
#include <ctype.h>
#include <string.h>

#include "scan_support.h"

using namespace scantest;
using zqtest::logText;
using zqtest::writeTextDb;

namespace {

const std::string longKey(10000, 'k');
const std::string longText(20000, 'L');

class Input : public ScanTest {
protected:
    void SetUp() override {
        ScanTest::SetUp();
        writeTextDb("var/htmltext.db", {{"k", "T"},
                                        {"two", "22"},
                                        {"x.y:z_1", "dotted"},
                                        {std::string(128, 'k'), "K128"},
                                        {"long", longText},
                                        {"ten", "0123456789"},
                                        {"big", std::string(500, 'B')}});
        writeTextDb("etc/htmltext.db", {{"k", "fallback"}});
    }

    // What readInput delivers for the file, in calls offering at most max
    // bytes each; chunks collects each call's bytes.
    std::string readAll(const std::string &name, const std::string &text, int32_t max,
                        std::vector<std::string> *chunks = nullptr) {
        EXPECT_EQ(push(name, text), 1);
        std::string out;
        std::vector<char> dest(static_cast<size_t>(max) + 16, '#');
        for (int calls = 0; calls < 1000000; ++calls) {
            int32_t got = -1;
            readInput(dest.data(), &got, max);
            EXPECT_GE(got, 0);
            EXPECT_LE(got, max);
            // Nothing is written beyond what was delivered.
            EXPECT_EQ(dest[static_cast<size_t>(max)], '#');
            if (got <= 0) break;
            out.append(dest.data(), static_cast<size_t>(got));
            if (chunks) chunks->emplace_back(dest.data(), static_cast<size_t>(got));
        }
        return out;
    }
};

struct FieldCase {
    const char *text;
    std::string delivered;
    int32_t fields;
};

TEST_F(Input, FieldsAndWhatIsNoField) {
    const FieldCase cases[] = {
        {"a{?k?}b", "aTb", 1},
        {"{?k?}{?two?}", "T22", 2},
        {"<{?x.y:z_1?}>", "<dotted>", 1},
        {"a{?missing?}b", "ab", 1},
        {"{??}", "", 1},
        // A blank, or any other byte than "?}" after the key: no field.
        {"{?a b?}", "{?a b?}", 0},
        {"{?ab!}", "{?ab!}", 0},
        {"{?ab?x}", "{?ab?x}", 0},
        {"{?k", "{?k", 0},
        {"{?k?", "{?k?", 0},
        {"x{?", "x{?", 0},
        {"{", "{", 0},
        // The key starts after the first "{?" that is no field.
        {"{?{?k?}", "{?T", 1},
        {"{{?k?}}", "{T}", 1},
        // Replacements are not scanned again.
        {"{?k?}?}", "T?}", 1},
    };
    for (const FieldCase &c : cases) {
        interp->textFieldCount = 0;
        EXPECT_EQ(readAll("main.html", c.text, 8192), c.delivered) << c.text;
        EXPECT_EQ(interp->textFieldCount, c.fields) << c.text;
        zqCloseAllIncludes();
    }
    std::string log = logText();
    EXPECT_NE(log.find("main.html: WARNING - HTML-Text entry {?missing?} not found in database\n"), std::string::npos);
    EXPECT_NE(log.find("main.html: WARNING - HTML-Text entry {??} not found in database\n"), std::string::npos);
}

TEST_F(Input, EveryByteAtEveryPlaceOfAKey) {
    // Keys are classified many bytes a step: a byte of every value at every
    // place of a key makes a field exactly when it is a key byte, wherever
    // it stands among the bytes classified together, also at the file's end.
    auto isKeyByte = [](int c) { return isalnum(c) || c == ':' || c == '.' || c == '_'; };
    for (int c = 1; c < 256; ++c) {
        std::string text, want;
        for (size_t at = 0; at <= 40; ++at) {
            std::string key(40, 'k');
            key[at % 40] = static_cast<char>(c);
            std::string field = "{?" + key + "?}";
            std::string tail = at < 40 ? "-" : "";
            text += field + tail;
            want += (isKeyByte(c) ? "" : field) + tail;
        }
        interp->textFieldCount = 0;
        EXPECT_EQ(readAll("main.html", text, 8192), want) << c;
        EXPECT_EQ(interp->textFieldCount, isKeyByte(c) ? 41 : 0) << c;
        zqCloseAllIncludes();
    }
}

TEST_F(Input, LongKeysAreLookedUpByTheirFirst128Bytes) {
    EXPECT_EQ(readAll("main.html", "<" + longKey + "{?" + longKey + "?}>" + "{?x" + longKey + "?}", 8192),
              "<" + longKey + "K128>");
    EXPECT_EQ(interp->textFieldCount, 2);
    // A key that never ends is text, read in full but no further than the file.
    zqCloseAllIncludes();
    EXPECT_EQ(readAll("main.html", "{?" + longKey, 8192), "{?" + longKey);
    std::string log = logText();
    EXPECT_NE(log.find("{?x" + std::string(127, 'k') + "?} not found"), std::string::npos);
}

TEST_F(Input, ReplacementThatDoesNotFitIsReadAgainLater) {
    std::vector<std::string> chunks;
    EXPECT_EQ(readAll("main.html", "abcd{?ten?}e", 6, &chunks), "abcd0123456789e");
    // The field waits for a call of its own, and one with less room than it
    // needs still moves on.
    EXPECT_EQ(chunks, (std::vector<std::string>{"abcd", "012345", "6789e"}));
    EXPECT_EQ(interp->textFieldCount, 1);

    // A text longer than any refill comes in full, once.
    zqCloseAllIncludes();
    interp->textFieldCount = 0;
    chunks.clear();
    EXPECT_EQ(readAll("main.html", "<{?long?}{?long?}>", 8192, &chunks), "<" + longText + longText + ">");
    EXPECT_EQ(interp->textFieldCount, 2);
    for (const std::string &c : chunks) EXPECT_LE(c.size(), 8192u);

    // An opener that is no field, split by the end of a call.
    zqCloseAllIncludes();
    chunks.clear();
    EXPECT_EQ(readAll("main.html", "ab{?c", 3, &chunks), "ab{?c");
    EXPECT_EQ(chunks, (std::vector<std::string>{"ab{", "?c"}));
}

struct TooltipCase {
    const char *name;
    int32_t mode;
    const char *text;
    std::string delivered;
};

TEST_F(Input, TooltipDecorations) {
    const std::string span1 = "<span title=\"{?k?} => main.html Zeile 1\">T</span>";
    const TooltipCase cases[] = {
        {"main.html", 0, "<b>{?k?}</b>", "<b>T</b>"},
        {"main.html", 1, "<b>{?k?}</b>", "<b>" + span1 + "</b>"},
        {"main.html", 2, "{?k?}", span1},
        {"main.html", 1, "a\n\nb\n{?k?}", "a\n\nb\n<span title=\"{?k?} => main.html Zeile 4\">T</span>"},
        // Inside a tag, a script or a style element.
        {"main.html", 1, "<a title=\"{?k?}\">", "<a title=\"T\">"},
        {"main.html", 2, "<a title=\"{?k?}\">", "<a title=\"-=T {?k?}=-\">"},
        {"main.html", 1, "<SCRIPT>{?k?}</script>", "<SCRIPT>T</script>"},
        {"main.html", 2, "<script>{?k?}</Script>", "<script>-=T {?k?}=-</Script>"},
        {"main.html", 2, "<style>{?k?}</style>", "<style>-=T {?k?}=-</style>"},
        {"main.html", 1, "<script>x</script>{?k?}", "<script>x</script>" + span1},
        {"main.html", 1, "<style>x</style>\n{?k?}",
         "<style>x</style>\n<span title=\"{?k?} => main.html Zeile 2\">T</span>"},
        // "<sc" and "<st" before other letters open ordinary tags.
        {"main.html", 1, "<strong>{?k?}", "<strong>" + span1},
        {"main.html", 2, "<scx {?k?}>", "<scx -=T {?k?}=->"},
        // A closing tag other than script or style changes nothing.
        {"main.html", 1, "<script></b>{?k?}", "<script></b>T"},
        // Files that are no HTML are inside markup throughout.
        {"part.js", 1, "\n{?k?}", "\nT"},
        {"part.js", 2, "<b>x</b>{?k?}", "<b>x</b>-=T {?k?}=-"},
    };
    for (const TooltipCase &c : cases) {
        interp->tooltipMode = c.mode;
        interp->textMode = 0;
        EXPECT_EQ(readAll(c.name, c.text, 8192), c.delivered) << c.mode << " " << c.text;
        zqCloseAllIncludes();
    }
}

TEST_F(Input, DecorationIsCutTo383Bytes) {
    interp->tooltipMode = 1;
    std::string got = readAll("main.html", "{?big?}", 8192);
    EXPECT_EQ(got.size(), 383u);
    EXPECT_EQ(got, ("<span title=\"{?big?} => main.html Zeile 1\">" + std::string(500, 'B')).substr(0, 383));
}

TEST_F(Input, TooltipLineStartsAtTheScannerLine) {
    // The line of a call's first byte is the scanner's line at the call.
    interp->tooltipMode = 1;
    ASSERT_EQ(push("main.html", "\n{?k?}"), 1);
    vexlo_lineno = 7;
    char dest[64];
    int32_t got = 0;
    readInput(dest, &got, sizeof dest);
    EXPECT_EQ(std::string(dest, static_cast<size_t>(got)), "\n<span title=\"{?k?} => main.html Zeile 8\">T</span>");
}

TEST_F(Input, DataToTokenCutsAtTheFirstBlank) {
    const std::pair<const char *, const char *> cases[] = {
        {"two words", "two"}, {"a\tb", "a"}, {"a\nb", "a"}, {"a\rb", "a"}, {" lead", ""}, {"one", "one"}};
    for (auto &c : cases) {
        ASSERT_EQ(dataToToken(c.first, 1), 0);
        EXPECT_STREQ(vexlo_lval.text, c.second);
        zqFree(vexlo_lval.text);
        ASSERT_EQ(dataToToken(c.first, 0), 0);
        EXPECT_STREQ(vexlo_lval.text, c.first);
        zqFree(vexlo_lval.text);
    }
    vexlo_lval.text = nullptr;
}

} // namespace
