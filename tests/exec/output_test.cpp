// SPDX-License-Identifier: MIT
// Escaping of values, base64 output and the error commands' host call.
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "exec/exec.h"
#include "testhooks.h"
#include "zqtest.h"

using namespace zqtest;

namespace {

// The functions run with a fresh interpreter as the running one. The page
// goes to a packet socket so that each write arrives as a piece of its own.
class Output : public ZqTest {
protected:
    void SetUp() override {
        ZqTest::SetUp();
        interp = create();
        ASSERT_NE(interp, nullptr);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets), 0);
        inpr = interp;
        inpr->outputFd = sockets[0];
    }
    void TearDown() override {
        close(sockets[0]);
        close(sockets[1]);
        inpr = nullptr;
        ZqTest::TearDown();
    }

    // The writes since the last call, one entry per write.
    std::vector<std::string> writes() {
        std::vector<std::string> out;
        zqFlushOut();
        char buf[70000];
        for (;;) {
            ssize_t n = recv(sockets[1], buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0) break;
            out.emplace_back(buf, static_cast<size_t>(n));
        }
        return out;
    }
    std::string page() {
        std::string all;
        for (const std::string &w : writes()) all += w;
        return all;
    }
    // Runs fn in collecting mode and returns the text it appended.
    template <typename F> std::string collected(F fn) {
        int32_t start = inpr->argBuffer.length;
        fn();
        if (!inpr->argBuffer.text) return "";
        EXPECT_EQ(inpr->argBuffer.text[inpr->argBuffer.length], '\0');
        return std::string(inpr->argBuffer.text + start, static_cast<size_t>(inpr->argBuffer.length - start));
    }

    ZQ_Interpreter *interp = nullptr;
    int sockets[2] = {-1, -1};
};

struct EscapeCase {
    const char *value;
    const char *html;
    const char *js;
};

const EscapeCase kEscapes[] = {
    {"Tom & Jerry <b>", "Tom &amp; Jerry &lt;b&gt;", "Tom & Jerry <b>"},
    {"say \"hi\"", "say &quot;hi&quot;", "say \\\"hi\\\""},
    {"it's", "it&#39;s", "it\\'s"},
    {"<>", "&lt;&gt;", "<>"},
    {"", "", ""},
    {"a\\b\nc\td\re", "a\\b\nc\td\re", "a\\\\b\\nc\td\\re"},
    {"C:\\", "C:\\", "C:\\\\"},
    {"\\\";alert(1)//", "\\&quot;;alert(1)//", "\\\\\\\";alert(1)//"},
    // "<" only before "/" or "!", and only where the value itself goes on so.
    {"</script><!--<b><", "&lt;/script&gt;&lt;!--&lt;b&gt;&lt;", "\\u003C/script>\\u003C!--<b><"},
    {"<</", "&lt;&lt;/", "<\\u003C/"},
    // U+2028 and U+2029; other bytes from 64 on pass unchanged, also those of
    // UTF-8 sequences and of sequences that start like the two.
    {"a\xE2\x80\xA8" "b\xE2\x80\xA9", "a\xE2\x80\xA8" "b\xE2\x80\xA9", "a\\u2028b\\u2029"},
    {"\xE2\x80\x93\xE2\x80\xE2\x80\xA8\xE2\x80", "\xE2\x80\x93\xE2\x80\xE2\x80\xA8\xE2\x80",
     "\xE2\x80\x93\xE2\x80\\u2028\xE2\x80"},
    {"\xE2\xE2\x80\xA9\xE2", "\xE2\xE2\x80\xA9\xE2", "\xE2\\u2029\xE2"},
    {"\xC3\xA9t\xC3\xA9 ~{|}", "\xC3\xA9t\xC3\xA9 ~{|}", "\xC3\xA9t\xC3\xA9 ~{|}"},
    {"&&''\"\"", "&amp;&amp;&#39;&#39;&quot;&quot;", "&&\\'\\'\\\"\\\""},
};

TEST_F(Output, EscapesForHtmlAndJavaScriptInBothModes) {
    for (const EscapeCase &c : kEscapes) {
        EXPECT_EQ(escapeToHtml(c.value, 1), 0);
        EXPECT_EQ(page(), c.html) << c.value;
        EXPECT_EQ(escapeToJs(c.value, 1), 0);
        EXPECT_EQ(page(), c.js) << c.value;
        EXPECT_EQ(collected([&] { escapeToHtml(c.value, 0); }), c.html) << c.value;
        EXPECT_EQ(collected([&] { escapeToJs(c.value, 0); }), c.js) << c.value;
    }
}

TEST_F(Output, EscapingWritesStretchesAndReplacements) {
    escapeToHtml("Tom & Jerry <b>", 1);
    EXPECT_EQ(writes(), coalesced({"Tom ", "&amp;", " Jerry ", "&lt;", "b", "&gt;"}));
    escapeToHtml("<>", 1);
    EXPECT_EQ(writes(), coalesced({"&lt;", "&gt;"}));
    escapeToJs("plain", 1);
    EXPECT_EQ(writes(), std::vector<std::string>({"plain"}));
    escapeToHtml("", 1);
    EXPECT_TRUE(writes().empty());
}

// The stretches and replacements of a value, each a write of its own
// without the output buffer.
std::vector<std::string> htmlPieces(const std::string &value) {
    std::vector<std::string> pieces;
    std::string stretch;
    for (char c : value) {
        const char *r = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;"
                      : c == '\'' ? "&#39;" : nullptr;
        if (!r) {
            stretch += c;
            continue;
        }
        if (!stretch.empty()) pieces.push_back(stretch);
        stretch.clear();
        pieces.push_back(r);
    }
    if (!stretch.empty()) pieces.push_back(stretch);
    return pieces;
}

// The same for JavaScript: "<" only before "/" or "!", U+2028 and U+2029.
std::vector<std::string> jsPieces(const std::string &value) {
    std::vector<std::string> pieces;
    std::string stretch;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        std::string r;
        size_t used = 1;
        if (c == '"') r = "\\\"";
        else if (c == '\'') r = "\\'";
        else if (c == '\\') r = "\\\\";
        else if (c == '\n') r = "\\n";
        else if (c == '\r') r = "\\r";
        else if (c == '<' && i + 1 < value.size() && (value[i + 1] == '/' || value[i + 1] == '!')) r = "\\u003C";
        else if (value.compare(i, 3, "\xE2\x80\xA8") == 0) r = "\\u2028", used = 3;
        else if (value.compare(i, 3, "\xE2\x80\xA9") == 0) r = "\\u2029", used = 3;
        if (r.empty()) {
            stretch += c;
            continue;
        }
        if (!stretch.empty()) pieces.push_back(stretch);
        stretch.clear();
        pieces.push_back(r);
        i += used - 1;
    }
    if (!stretch.empty()) pieces.push_back(stretch);
    return pieces;
}

TEST_F(Output, EscapingFillsTheBufferAsItsPiecesWould) {
    // Values of every length up to beyond the buffer, escaped behind every
    // fill level near its end: the same writes as the pieces give, whether
    // the value is escaped straight into the buffer or runs out of room in
    // it. (Without the buffer each piece is one write, as the tests above
    // show; so many would fill the socket here.)
    if (ZQ_OUTPUT_BUFFER == 0) GTEST_SKIP() << "no output buffer in this build";
    const size_t size = ZQ_OUTPUT_BUFFER;
    // A fill n bytes short of the end, or an empty buffer where it is smaller.
    auto shortBy = [size](size_t n) { return size > n ? size - n : 0; };
    std::string unit = "ab&cd<\"e'fgh>ijklmnopqrstu";
    std::string longValue;
    while (longValue.size() < size + 40) longValue += unit;
    for (size_t length : {size_t{1}, size_t{7}, size_t{40}, size_t{300}, size + 40}) {
        std::string value = longValue.substr(0, length);
        std::vector<size_t> fills = {0, size / 2, shortBy(300), shortBy(61)};
        // Every fill near the end, so that the room runs out at each byte of
        // a stretch and of a replacement.
        for (size_t fill = shortBy(40); fill <= size; ++fill) fills.push_back(fill);
        for (size_t fill : fills) {
            std::string lead(fill, 'f');
            zqWriteOut(lead.data(), lead.size());
            EXPECT_EQ(escapeToHtml(value.c_str(), 1), 0);
            std::vector<std::string> pieces = htmlPieces(value);
            pieces.insert(pieces.begin(), lead);
            EXPECT_TRUE(writes() == coalesced(pieces)) << length << " behind " << fill;
        }
    }
    std::string jsUnit = "ab</c\xE2\x80\xA8\"d<e\xE2\x80\xA9'\\\n\r<!f\xE2\x80g";
    std::string jsValue;
    while (jsValue.size() < size + 40) jsValue += jsUnit;
    for (size_t length : {size_t{3}, size_t{30}, size_t{301}, size + 40}) {
        std::string value = jsValue.substr(0, length);
        for (size_t fill = shortBy(320); fill <= size; fill += 7) {
            std::string lead(fill, 'f');
            zqWriteOut(lead.data(), lead.size());
            EXPECT_EQ(escapeToJs(value.c_str(), 1), 0);
            std::vector<std::string> pieces = jsPieces(value);
            pieces.insert(pieces.begin(), lead);
            EXPECT_TRUE(writes() == coalesced(pieces)) << "js " << length << " behind " << fill;
        }
    }
}

// The fields of a body are escaped from its element walk: with the buffer's
// end behind every byte of a row, the writes are those of the pieces that
// the build without the buffer writes. The query flushes the buffer, so the
// first field fills it.
class BodyOutput : public ZqTest {};

TEST_F(BodyOutput, FieldsFillTheBufferAsTheirPiecesWould) {
    if (ZQ_OUTPUT_BUFFER == 0) GTEST_SKIP() << "no output buffer in this build";
    writeFile("main.html", "<?multiquery 't' `$1[$2|$3]`?>.");
    for (size_t fill = ZQ_OUTPUT_BUFFER - 48; fill <= ZQ_OUTPUT_BUFFER; ++fill) {
        const std::vector<std::vector<std::string>> rows = {{std::string(fill, 'f'), "a&b<c", "plain"},
                                                            {"", "x\"y'z>", ""}};
        host->queries["t"].rows = rows;
        std::vector<std::string> pieces;
        for (const std::vector<std::string> &row : rows) {
            for (size_t i = 0; i < row.size(); ++i) {
                if (i == 1) pieces.push_back("[");
                if (i == 2) pieces.push_back("|");
                for (const std::string &p : htmlPieces(row[i])) pieces.push_back(p);
            }
            pieces.push_back("]");
        }
        pieces.push_back(".");
        std::vector<std::string> got;
        ASSERT_EQ(renderPieces(create(), "main.html", &got), 0);
        EXPECT_TRUE(got == coalesced(pieces)) << "behind " << fill;
    }
}

// A body over many rows writes what it writes over each row alone, whichever
// of its elements the rows' walk can take at once and wherever it must hand
// a row on: a row without a field, a field too long for the argument
// buffer, a branch that is not one text, a calc it cannot take whole.
TEST_F(BodyOutput, RowsWriteWhatEachRowWritesAlone) {
    writeFile("inc.html", "(inc)");
    const std::string longField(3000, 'w');
    // Enough rows that the page outgrows the output buffer inside the walk.
    std::vector<Row> many;
    for (int i = 0; i < 80; ++i) many.push_back({"f" + std::to_string(i), i % 2 ? "up" : "down"});
    struct Case {
        const char *body;
        std::vector<Row> rows;
    };
    const std::vector<Case> cases = {
        {"<tr class=\"<?if eq $2 'up' 'up' 'down'?>\"><td>$1</td><td><?calc + 7 2?></td></tr>\n",
         {{"a&b", "up"}, {"<c>", "down"}, {"\"d'", "up"}}},
        {"$1<?if neq $2 'up' `x$1y` ''?>|", {{"a", "up"}, {"b", "down"}, {"c", "sideways"}}},
        {"[$1:$2]", {{"a", "b"}, {"c"}, {"e", "f"}}},
        {"<?if eq $1 'up' 'U' 'D'?>.", {{"up"}, {longField}, {"down"}}},
        {"$1<?if eq $2 'x' `<?include \"inc.html\"?>` 'n'?>;", {{"1", "x"}, {"2", "y"}, {"3", "x"}}},
        {"$1<?calc - 1 5?><?calc * 9999999 9999999?><?calc / 7 0?>,", {{"3"}, {"4"}}},
        {"{$1}", {{""}, {"&"}, {""}}},
        {"<?if eq $2 'up' 'a' 'b'?>$1<?if neq $2 'up' 'c' 'd'?><?if eq $2 'upx' 'e' 'f'?>;",
         {{"x", "up"}, {"y", "down"}, {"z", "upx"}, {longField, "up"}}},
        {"<?if eq $1 'up' 'a' 'b'?><?if eq $1 'up' 'c' 'd'?>;", {{"up"}, {longField}, {"down"}}},
        // Texts longer than two of the plan's sixteen-byte blocks before a field.
        {"<td class=\"a-class-name-longer-than-two-blocks\">$1</td><td class=\"and-one-that-is-longer-than-four-blocks-of-sixteen-bytes\">$2</td>\n",
         {{"a", "b"}, {"c", "d"}, {"e", "f"}}},
        {"<p>a text of some length, repeated for every row: $1 <?if eq $2 'up' 'up' 'down'?></p>\n", many},
        {"<p>$1, a row that goes the general way: <?print $1?> and more text behind it</p>\n", many},
    };
    for (const Case &c : cases) {
        writeFile("main.html", std::string("<?multiquery 't' `") + c.body + "`?>");
        std::string alone;
        for (const Row &row : c.rows) {
            host->queries["t"].rows = {row};
            std::string page;
            ASSERT_EQ(render(create(), "main.html", &page), 0);
            alone += page;
        }
        host->queries["t"].rows = c.rows;
        std::string page;
        ASSERT_EQ(render(create(), "main.html", &page), 0);
        EXPECT_EQ(page, alone) << c.body;
    }
}

// The rows' walk counts rows as the general way does.
TEST_F(BodyOutput, RowNumbersCountFromTheFirstRow) {
    writeFile("main.html", "<?multiquery 't' `<?calc + $0 5?>:$1 `?>");
    host->queries["t"].rows = {{"a"}, {"b"}, {"c"}};
    std::string page;
    ASSERT_EQ(render(create(), "main.html", &page), 0);
    EXPECT_EQ(page, "5:a 6:b 7:c ");
}

// A collected argument past the buffer limit logs one line however many
// pieces, bodies and nested commands it leaves out; each argument its own.
TEST_F(BodyOutput, OneLimitLinePerArgument) {
    const std::string limit = "vexlo - ERROR in pushStr: ARG_MAXLEN exceeded! (main.html)\n";
    const struct {
        const char *templ;
        size_t lines, page;
    } cases[] = {
        {"<?setvariable var:v \"<?repeat [ 1 20000 ] '12345678'?>\"?><?calc + 0 0?>", 1, 1},
        {"<?setvariable var:v \"<?repeat [ 1 9000 ] '12345678'?><?repeat [ 1 9000 ] '1'?>\"?>", 1, 0},
        {"<?setvariable var:v \"<?repeat [ 1 9000 ] '12345678'?>\"?>"
         "<?setvariable var:w \"$var:v$var:v$var:v\"?><?echo $var:w?>",
         2, 66552},
    };
    ZQ_Interpreter *interp = create();
    for (const auto &c : cases) {
        writeFile("main.html", c.templ);
        size_t before = logText().size();
        std::string page;
        ASSERT_EQ(render(interp, "main.html", &page), 0);
        std::string log = logText().substr(before);
        size_t lines = 0;
        for (size_t at = log.find(limit); at != std::string::npos; at = log.find(limit, at + 1)) ++lines;
        EXPECT_EQ(lines, c.lines) << c.templ;
        EXPECT_EQ(page.size(), c.page) << c.templ;
    }
}

TEST_F(Output, EscapingANullValueOutputsNothing) {
    EXPECT_EQ(escapeToHtml(nullptr, 1), -1);
    EXPECT_EQ(escapeToJs(nullptr, 0), -1);
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(inpr->argBuffer.length, 0);
}

TEST_F(Output, EscapedPiecesContinueOneTextAndASilentReplayWritesNothing) {
    int32_t start = pushStr(&inpr->argBuffer, "v=");
    escapeToHtml("a<b", 0);
    escapeToJs("'", 0);
    EXPECT_STREQ(inpr->argBuffer.text + start, "v=a&lt;b\\'");

    inpr->skipOutput = 1;
    escapeToHtml("x & y", 1);
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(collected([] { escapeToHtml("x & y", 0); }), "x &amp; y");
}

// --- base64 ---

std::string decode64(const std::string &text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int n = 0;
    for (char c : text) {
        if (c == '=') break;
        size_t v = alphabet.find(c);
        if (v == std::string::npos) return "<bad character>";
        bits = (bits << 6) | static_cast<uint32_t>(v);
        n += 6;
        if (n >= 8) {
            n -= 8;
            out += static_cast<char>((bits >> n) & 0xFF);
        }
    }
    return out;
}

TEST_F(Output, Base64OfSmallFiles) {
    const struct {
        const char *path;
        std::string content;
        const char *encoded;
    } cases[] = {
        {"abc.bin", "abc", "YWJj"},
        {"ab.bin", "ab", "YWI="},
        {"a.bin", "a", "YQ=="},
        {"empty.bin", "", ""},
        {"bits.bin", std::string("\x00\xff\xfe\x10", 4), "AP/+EA=="},
        {"six.bin", "foobar", "Zm9vYmFy"},
    };
    for (const auto &c : cases) {
        writeFile(c.path, c.content);
        doBase64(c.path);
        EXPECT_EQ(page(), c.encoded) << c.path;
    }
    doBase64("missing.bin");
    doBase64("etc"); // a directory: the read fails
    EXPECT_EQ(page(), "");
    EXPECT_EQ(logText(), "vexlo - $HTML_TOOLTIPS is set to 0\n");
}

TEST_F(Output, Base64OfALargeFileInChunksWithoutLineBreaks) {
    std::string data;
    for (int i = 0; i < 1000; ++i) data += static_cast<char>((i * 7 + 3) & 0xFF);
    writeFile("big.bin", data);
    doBase64("big.bin");
    std::vector<std::string> chunks = writes();
    std::string text;
    for (const std::string &c : chunks) {
        if (ZQ_OUTPUT_BUFFER == 0) EXPECT_LE(c.size(), 512u);
        text += c;
    }
    // An output buffer joins the chunks.
    if (ZQ_OUTPUT_BUFFER == 0) EXPECT_GT(chunks.size(), 1u);
    EXPECT_EQ(text.size(), 1336u);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 3), "A==") << "1000 = 3 * 333 + 1";
    EXPECT_EQ(decode64(text), data);
}

// Straight to the page whatever the mode: nothing goes into an argument,
// and a silent replay does not hold it back.
TEST_F(Output, Base64IgnoresCollectingModeAndSilentReplay) {
    writeFile("abc.bin", "abc");
    inpr->skipOutput = 1;
    pushStr(&inpr->argBuffer, "arg");
    int32_t length = inpr->argBuffer.length;
    doBase64("abc.bin");
    EXPECT_EQ(inpr->argBuffer.length, length);
    EXPECT_EQ(page(), "YWJj");
}

// --- error commands ---

TEST_F(Output, ErrorAsksTheHost) {
    const struct {
        bool pending;
        bool null;
        uint32_t id;
        int32_t result;
        bool row;
        int32_t fieldCount;
    } cases[] = {
        {false, false, CommandId::ERRORFOUND, 0, false, 0},
        {false, false, CommandId::ERRORMESSAGE, 0, false, 0},
        {true, false, CommandId::ERRORFOUND, 1, false, 0},
        {true, false, CommandId::ERRORMESSAGE, 1, true, 1},
        {true, true, CommandId::ERRORFOUND, 1, false, 0},
        {true, true, CommandId::ERRORMESSAGE, 1, true, 0},
    };
    host->errorMessage = "Wrong <password> & \"name\"";
    const char *hostText = host->errorMessage.c_str();
    for (const auto &c : cases) {
        host->errorPending = c.pending;
        host->errorNull = c.null;
        QueryRow *list = reinterpret_cast<QueryRow *>(&host); // must be overwritten
        EXPECT_EQ(doError(c.id, &list), c.result);
        ASSERT_EQ(list != nullptr, c.row);
        if (list) {
            EXPECT_EQ(list->fieldCount, c.fieldCount);
            if (c.fieldCount) {
                EXPECT_NE(list->fields[0], hostText);
                EXPECT_STREQ(list->fields[0], "Wrong <password> & \"name\"");
            }
            freeQueryRows(&list);
        }
    }
    EXPECT_EQ(host->errorMessage.c_str(), hostText);
    EXPECT_EQ(host->errorMessage, "Wrong <password> & \"name\"");
}

TEST_F(Output, ErrorMessageWithoutMemoryHasNoRow) {
    host->errorPending = true;
    host->errorMessage = "x";
    QueryRow *list = nullptr;
    zqAllocFailAt = zqAllocCount + 1;
    EXPECT_EQ(doError(CommandId::ERRORMESSAGE, &list), 1);
    zqAllocFailAt = 0;
    EXPECT_EQ(list, nullptr);
}

} // namespace
