// SPDX-License-Identifier: MIT
// Drives the scanner without the grammar: pushes templates onto the include
// stack of a live interpreter and collects the tokens vexlo_lex returns.
#ifndef ZQ_SCAN_SUPPORT_H
#define ZQ_SCAN_SUPPORT_H

#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "base/interp.h"
#include "source/source.h"
#include "zqtest.h"

extern "C" void vexlo_set_out(FILE *out);

namespace scantest {

// ORDER TOKENS: indexed by code - 258, from HTML_TEXT to ARG_RIGHT.
inline const char *const tokenNames[] = {
    "HTML_TEXT", "F_SETVARIABLE", "F_SETVARIABLEONCE", "F_SETARRAY", "F_SETARRAYONCE", "ARG_TEXT",
    "ARG_GETVAR", "ARG_NUMVAR", "ARG_GETARRAY", "ARG_MINARRAY", "ARG_MAXARRAY", "F_UNDEF", "F_ECHO",
    "F_PRINT", "F_PRINTJS", "F_INCLUDE", "F_QUERY", "F_QUERYTEXT", "F_QUERYJS", "F_MULTIQUERY",
    "F_MULTIQUERYTEXT", "F_MULTIQUERYJS", "F_MULTIQUERYCOUNT", "F_REPEATINCL", "F_REPEATEXCL", "F_IFEQ",
    "F_IFNEQ", "F_IFGT", "F_IFGTE", "F_IFLT", "F_IFLTE", "F_IFAND", "F_IFOR", "F_CALCPLUS", "F_CALCMIN",
    "F_CALCMULT", "F_CALCDIV", "F_ERRORFOUND", "F_ERRORTABLE", "F_ERRORTABLESIZE", "F_ERRORCOUNT",
    "F_ERRORMESSAGE", "F_ERRORDEBUG", "F_BASE64", "ARG_END", "CMD_END", "EOF_TAG", "ERROR_LEFT",
    "ERROR_RIGHT", "ARG_RIGHT"};
static_assert(sizeof tokenNames / sizeof tokenNames[0] == 307 - 258 + 1, "one name per token code");

inline bool carriesValue(int code) { return code >= F_SETVARIABLE && code <= ARG_MAXARRAY; }

struct Token {
    int code;
    std::string value; // value-carrying tokens only
    int line;          // vexlo_lloc.log_line after the token: the line messages name
};

inline std::string nameOf(const Token &t) {
    std::string name = t.code >= 258 && t.code <= 307 ? tokenNames[t.code - 258] : std::to_string(t.code);
    if (carriesValue(t.code)) name += "(" + t.value + ")";
    return name;
}

// The stream as "F_ECHO ARG_GETVAR(x) CMD_END".
inline std::string render(const std::vector<Token> &tokens) {
    std::string out;
    for (const Token &t : tokens) {
        if (!out.empty()) out += ' ';
        out += nameOf(t);
    }
    return out;
}

// The stream with each run of HTML_TEXT tokens counted once: a long page
// text comes in pieces of at most one buffer.
inline std::string renderJoined(const std::vector<Token> &tokens) {
    std::vector<Token> joined;
    for (const Token &t : tokens)
        if (t.code != HTML_TEXT || joined.empty() || joined.back().code != HTML_TEXT) joined.push_back(t);
    return render(joined);
}

// A running interpreter (inpr set) whose page goes to a memory file and whose
// scanner output stream goes to a temporary file.
class ScanTest : public zqtest::ZqTest {
protected:
    void SetUp() override {
        ZqTest::SetUp();
        start();
    }

    void TearDown() override {
        finish();
        ZqTest::TearDown();
    }

    void start() {
        interp = create();
        ASSERT_NE(interp, nullptr);
        pageFd = memfd_create("page", 0);
        echoFile = tmpfile();
        vexlo_set_out(echoFile);
        inpr = interp;
        interp->outputFd = pageFd;
        interp->includeDepth = -1;
        interp->bodyDepth = -1;
        interp->suspendTop = -1;
        zqScannerReset();
    }

    void finish() {
        if (!interp) return;
        zqCloseAllIncludes();
        inpr = nullptr;
        vexlo_set_out(nullptr);
        if (echoFile) fclose(echoFile);
        close(pageFd);
        echoFile = nullptr;
        interp = nullptr;
    }

    int32_t push(const std::string &name, const std::string &text) {
        zqtest::writeFile(name, text);
        return doInclude(name.c_str());
    }

    // Collects tokens up to the end of the main template. EOF_TAG is kept in
    // the stream and, when popIncludes is set, answered with doExclude as the
    // grammar would. onToken may push files between tokens.
    std::vector<Token> lexAll(bool popIncludes = true, std::function<void(const Token &)> onToken = nullptr,
                              size_t limit = 100000000) {
        std::vector<Token> tokens;
        while (tokens.size() < limit) {
            int code = vexlo_lex();
            if (code == 0) break;
            Token t{code, "", vexlo_lloc.log_line};
            if (carriesValue(code)) {
                if (vexlo_lval.text) t.value = vexlo_lval.text;
                zqFree(vexlo_lval.text);
                vexlo_lval.text = nullptr;
            }
            tokens.push_back(t);
            if (onToken) onToken(t);
            if (code == EOF_TAG) {
                if (!popIncludes) break;
                doExclude();
            }
        }
        return tokens;
    }

    // Scans text as the main template and returns the stream.
    std::string scan(const std::string &text) {
        EXPECT_EQ(push("main.html", text), 1);
        return render(lexAll());
    }

    std::string page() const {
        zqFlushOut();
        off_t size = lseek(pageFd, 0, SEEK_END);
        std::string out(static_cast<size_t>(size), '\0');
        if (size > 0 && pread(pageFd, &out[0], static_cast<size_t>(size), 0) != size) abort();
        return out;
    }

    std::string echoed() const {
        fflush(echoFile);
        std::string out;
        rewind(echoFile);
        int c;
        while ((c = fgetc(echoFile)) != EOF) out += static_cast<char>(c);
        return out;
    }

    ZQ_Interpreter *interp = nullptr;
    int pageFd = -1;
    FILE *echoFile = nullptr;
};

} // namespace scantest

#endif
