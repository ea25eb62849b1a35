// SPDX-License-Identifier: MIT
// Whole runs through the public interface, as far as the scanner decides them.
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>

#include "base/interp.h"
#include "source/source.h"
#include "zqtest.h"

using namespace zqtest;

extern "C" void vexlo_set_out(FILE *out);

namespace {

class ScannerRun : public ZqTest {};

// Commands nested in each other's quoted arguments, never closed; deep enough
// to exhaust the parser's stack, so the parse ends in the middle of the file.
std::string nestedOpenCommands(int depth) {
    static const char quotes[] = {'\'', '"', '`'};
    std::string text;
    for (int i = 0; i < depth; ++i) text += std::string("<?echo ") + quotes[i % 3];
    return text + "x";
}

TEST_F(ScannerRun, QuotesInAnIndexGoToTheHostsStreamOnly) {
    // Standard output stands for a CGI's answer.
    fflush(stdout);
    int saved = dup(1);
    int answer = memfd_create("answer", 0);
    ASSERT_GE(answer, 0);
    dup2(answer, 1);
    ZQ_Interpreter *interp = create();
    writeFile("index.html", "<?echo $var:a[\"x\"]?>|");
    FILE *stream = tmpfile();
    std::string page;
    for (FILE *out : {static_cast<FILE *>(nullptr), stream}) {
        if (out) vexlo_set_out(out);
        EXPECT_EQ(render(interp, "index.html", &page), 0);
        EXPECT_EQ(page, "|");
    }
    vexlo_set_out(nullptr);
    EXPECT_EQ(render(interp, "index.html", &page), 0);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ(lseek(answer, 0, SEEK_END), 0) << "bytes on standard output";
    close(answer);
    rewind(stream);
    char got[16];
    size_t n = fread(got, 1, sizeof got, stream);
    EXPECT_EQ(std::string(got, n), "\"\"");
    fclose(stream);
}

TEST_F(ScannerRun, RunAfterAnEarlyEndStartsClean) {
    ZQ_Interpreter *interp = create();
    // The rest of the first template is still unread in the scanner buffer
    // when its parse gives up, and thousands of modes are on the stack.
    writeFile("deep.html", nestedOpenCommands(6000) + "\ntail?>never");
    std::string page;
    EXPECT_EQ(render(interp, "deep.html", &page), -4);
    EXPECT_EQ(page, "");
    EXPECT_EQ(interp->includeDepth, -1);

    writeFile("next.html", "a\n<?Echo x?>?>");
    EXPECT_EQ(render(interp, "next.html", &page), 0);
    EXPECT_EQ(page, "a\n<?Echo x?>?>");
    EXPECT_EQ(normalizedLog(), "vexlo - $HTML_TOOLTIPS is set to 0\n"
                               "vexlo - ERROR in pushStr: NO MEMORY while parsing deep.html with Bison!\n"
                               "vexlo - deep.html: Real Time Nms, User Time Nms, System Time Nms - 0 HTML-Text-Fields parsed\n"
                               "next.html, line 2: Syntax error: Unknown Cmd\n"
                               "vexlo - next.html: Real Time Nms, User Time Nms, System Time Nms - 0 HTML-Text-Fields parsed\n");
}

TEST_F(ScannerRun, PageTextAndCommentsReachThePageInOrder) {
    std::string page;
    EXPECT_EQ(renderText("<html>\n<?-- note <?xml x?> ?><body a<<b>x?>$y</body>\n<?xml version?></html>", &page), 0);
    EXPECT_EQ(page, "<html>\n<body a<<b>x?>$y</body>\n</html>");
}

TEST_F(ScannerRun, AnyBytesAreATemplate) {
    // Random bytes, seeded with the language's own markers, and a template
    // of NUL bytes: every run ends, and plain bytes come through unchanged.
    // Quotes inside an index go to the scanner's output stream, not the page.
    FILE *sink = fopen("/dev/null", "w");
    vexlo_set_out(sink);
    std::mt19937 random(7);
    const char *const pieces[] = {"<?", "?>", "{?", "?}", "$", "'", "\"", "`", "[", "]", "<?echo ", "$var:a[",
                                  "<?--", "\n", "<", "{"};
    for (int round = 0; round < 20; ++round) {
        std::string text;
        while (text.size() < 20000) {
            if (random() % 4 == 0) text += pieces[random() % (sizeof pieces / sizeof pieces[0])];
            else text += static_cast<char>(random() % 256);
        }
        std::string page;
        int32_t result = renderText(text, &page, "r" + std::to_string(round) + ".html");
        EXPECT_TRUE(result == 0 || result == -4) << round;
    }
    vexlo_set_out(nullptr);
    fclose(sink);
    std::string nuls("a\0b\0\0c", 6), page;
    EXPECT_EQ(renderText(nuls, &page), 0);
    EXPECT_EQ(page, nuls);
}

TEST_F(ScannerRun, DegenerateTemplatesEnd) {
    std::string page;
    // Each "{?" is text; so is each "<?", written one opener at a time.
    std::string fieldOpeners;
    for (int i = 0; i < 500000; ++i) fieldOpeners += "{?";
    EXPECT_EQ(renderText(fieldOpeners, &page, "fields.html"), 0);
    EXPECT_EQ(page, fieldOpeners);

    std::string openers;
    for (int i = 0; i < 20000; ++i) openers += "<?";
    renderText(openers, &page, "openers.html");
    EXPECT_EQ(page, openers);

    // 100000 commands opened inside each other's quotes.
    EXPECT_EQ(renderText(nestedOpenCommands(100000), &page, "nested.html"), -4);
    EXPECT_EQ(renderText("after", &page, "after.html"), 0);
    EXPECT_EQ(page, "after");
}

TEST_F(ScannerRun, FieldsReadAfterAnIncludeTakeTheIncludedFilesKind) {
    // The far field is read only after part.js has ended, and part.js left
    // the text mode of a file that is no HTML file.
    setCmdline("tooltip=1\n");
    writeTextDb("var/htmltext.db", {{"k", "T"}});
    writeFile("part.js", "{?k?}");
    std::string padding(3 * SCANNER_READ_SIZE, 'p'), page;
    EXPECT_EQ(renderText("{?k?}<?include 'part.js'?>" + padding + "{?k?}", &page), 0);
    EXPECT_TRUE(page == "<span title=\"{?k?} => main.html Zeile 1\">T</span>T" + padding + "T");
}

TEST_F(ScannerRun, RunEndingInsideALongFieldLeavesTheNextRunWhole) {
    // The parse gives up on the first command of a replacement that spans
    // refills; the next run's first field starts at the same place of its
    // level and must be read from its beginning, and counted.
    std::string text = "<?echo a b?>" + std::string(3 * SCANNER_READ_SIZE, 'T'), page;
    writeTextDb("var/htmltext.db", {{"long", text}, {"k", "K"}});
    ZQ_Interpreter *interp = create();
    writeFile("first.html", "{?long?}");
    EXPECT_EQ(render(interp, "first.html", &page), -4);
    EXPECT_EQ(page, "");
    writeFile("second.html", "{?k?}.");
    EXPECT_EQ(render(interp, "second.html", &page), 0);
    EXPECT_EQ(page, "K.");
    EXPECT_EQ(normalizedLog(), "vexlo - $HTML_TOOLTIPS is set to 0\n"
                               "first.html, near line 1: Syntax error: parse abandoned\n"
                               "vexlo - first.html: Real Time Nms, User Time Nms, System Time Nms - 1 HTML-Text-Fields parsed\n"
                               "vexlo - second.html: Real Time Nms, User Time Nms, System Time Nms - 1 HTML-Text-Fields parsed\n");
}

TEST_F(ScannerRun, LongTextInsideALongArgument) {
    // The argument in progress leaves the buffer little free space when the
    // field comes; its text arrives over several refills all the same.
    std::string text(20000, 'T'), arg(16000, 'a'), page;
    writeTextDb("var/htmltext.db", {{"long", text}});
    EXPECT_EQ(renderText("<?echo '" + arg + "{?long?}" + arg + "'?>.", &page), 0);
    EXPECT_TRUE(page == arg + text + arg + ".");
}

TEST_F(ScannerRun, FilesEndingAtAPageBoundary) {
    // Whatever a template ends with, nothing past its last byte is read:
    // with the file a whole number of pages long, a byte more would lie
    // outside the mapping.
    const char *const endings[] = {"{", "{?", "{?k", "{?k?", "<", "<?", "<?echo 'x", "<?--", "$var:a["};
    const long pageSize = sysconf(_SC_PAGESIZE);
    for (const char *ending : endings) {
        for (long size : {pageSize, 4 * pageSize}) {
            std::string text(static_cast<size_t>(size) - strlen(ending), 'p');
            text += ending;
            std::string page;
            int32_t result = renderText(text, &page);
            EXPECT_TRUE(result == 0 || result == -4) << ending;
            EXPECT_EQ(page.compare(0, 100, text, 0, 100), 0) << ending;
        }
    }
}

} // namespace
