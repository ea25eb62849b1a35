// SPDX-License-Identifier: MIT
// Hostile values through the public interface: a script reads back exactly
// the stored text, and a host may map template names onto files of its own.
#include <fcntl.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "zqtest.h"

using namespace zqtest;

namespace {

class SafeOutput : public ZqTest {};

std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The values a request or the configuration could hold; all valid UTF-8, as
// the script reads its file as UTF-8.
const char *const kHostile[] = {
    "Tom & Jerry <b>",
    "\\\";alert(1)//",
    "';alert(1);'",
    "C:\\",
    "a\\\nb",
    "line\r\nbreaks\n",
    "x\xE2\x80\xA8y\xE2\x80\xA9z",
    "</script><script>alert(1)</script>",
    "</SCRIPT >",
    "<!--<script>",
    "a<",
    "\\u0041\\x41\\",
    "\x01\t\x0b\x0c\x7f",
    "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
};

// The body of the script: the value in both kinds of quotes, from a variable
// and from a query's row.
const char kScript[] = "var s = \"<?printjs $var:v?>\";\n"
                       "var t = '<?printjs $var:v?>';\n"
                       "var q = [<?multiqueryjs 'q' '\"$1\",'?>];\n";

const char kReadBack[] = "const fs = require('fs'), vm = require('vm');\n"
                         "const c = {};\n"
                         "vm.runInNewContext(fs.readFileSync(process.argv[2], 'utf8'), c);\n"
                         "fs.writeFileSync(process.argv[3], [c.s, c.t, c.q[0], c.q.length].join('\\0'));\n";

bool haveNode() { return system("node --version >/dev/null 2>&1") == 0; }

// What the script stored in s, t and q: the texts and the row count, NUL
// separated.
std::string evaluate(const std::string &script) {
    writeFile("script.js", script);
    if (system("node read.js script.js values.out 2>node.err") != 0) return "node failed: " + readAll("node.err");
    return readAll("values.out");
}

TEST_F(SafeOutput, JavaScriptValuesReadBackAsStored) {
    if (!haveNode()) GTEST_SKIP() << "node is not installed";
    writeFile("read.js", kReadBack);
    writeFile("main.js", kScript);
    writeFile("main.html", std::string("<!doctype html><p>before</p><script>\n") + kScript + "</script><p>after</p>\n");
    for (const char *value : kHostile) {
        SCOPED_TRACE(value);
        host->queries["q"].rows = {{value}};
        ZQ_Interpreter *interp = create();
        ASSERT_EQ(ZQ_Interpreter_SetVariable(interp, "v", value), 0);
        std::string js, html;
        ASSERT_EQ(render(interp, "main.js", &js), 0);
        ASSERT_EQ(render(interp, "main.html", &html), 0);
        std::string expected = std::string(value) + '\0' + value + '\0' + value + '\0' + "1";
        EXPECT_EQ(evaluate(js), expected) << js;

        // The element's text runs to the first "</script", in any case, as an
        // HTML parser reads it: that must be the template's own end tag.
        size_t open = html.find("<script>");
        ASSERT_NE(open, std::string::npos);
        size_t from = open + 8, end = from;
        while (end < html.size() && strncasecmp(html.c_str() + end, "</script", 8) != 0) ++end;
        EXPECT_EQ(html.substr(end), "</script><p>after</p>\n") << html;
        std::string element = html.substr(from, end - from);
        EXPECT_EQ(element, "\n" + js);
        EXPECT_EQ(evaluate(element), expected) << element;
    }
}

// A host that serves its templates from a directory of its own. The names
// it is given also exist where the process runs, with other contents and
// sizes: what is read must be the opened file, whole and no further.
int32_t openFromSite(ZQ_Interpreter *, const char *path) { return open(("site/" + std::string(path)).c_str(), O_RDONLY); }

TEST_F(SafeOutput, HostMapsNamesOntoItsOwnFiles) {
    writeFile("main.html", "decoy");
    writeFile("inc.html", "a much longer decoy than the file that is read");
    writeFile("site/main.html", "<p><?include 'inc.html'?>|<?include 'dir'?>|<?print 'end'?></p>\n");
    writeFile("site/inc.html", "inc");
    ASSERT_EQ(mkdir("site/dir", 0755), 0);
    ZQ_Callbacks cb = host->callbacks();
    cb.openTemplate = openFromSite;
    ZQ_Interpreter *interp = ZQ_Interpreter_Create(&cb);
    ASSERT_NE(interp, nullptr);
    interps.push_back(interp);
    std::string page;
    EXPECT_EQ(render(interp, "main.html", &page), 0);
    EXPECT_EQ(page, "<p>inc||end</p>\n");
    EXPECT_EQ(render(interp, "dir", &page), -1);
    EXPECT_EQ(normalizedLog(),
              "vexlo - $HTML_TOOLTIPS is set to 0\n"
              "ERROR: mmap() on file dir failed with error 'No such device' => No parsing...\n"
              "vexlo - main.html: Real Time Nms, User Time Nms, System Time Nms - 0 HTML-Text-Fields parsed\n"
              "ERROR: mmap() on file dir failed with error 'No such device' => No parsing...\n"
              "vexlo - dir: Real Time Nms, User Time Nms, System Time Nms - 0 HTML-Text-Fields parsed\n");
}

} // namespace
