// SPDX-License-Identifier: MIT
// The hex and percent codec that the hosts and the language server share,
// over both kinds of text it writes.
#include <gtest/gtest.h>

#include <string>

#include "codec.h"
#include "hosttest.h"

namespace {

TEST(Codec, EncodesAllButLettersDigitsAndTheKeptBytes) {
    struct Case {
        std::string in;
        const char *keep, *out;
    } cases[] = {
        {"/a b/C9.html", "/-._~", "/a%20b/C9.html"},
        {"100%", "", "100%25"},
        {"\xc3\xa9~", "-._~", "%C3%A9~"},
        {std::string("a\0b", 3), "/", "a%00b"}, // a NUL is never one of the kept bytes
        {"", "", ""},
    };
    for (const Case &c : cases) {
        std::string out = "file://";
        zqcodec::percentEncode(c.in.data(), c.in.size(), c.keep, out);
        EXPECT_EQ(out, std::string("file://") + c.out) << c.in;
        // The decoder gives back what the encoder was given (no NUL).
        std::string back;
        bool ok = zqcodec::percentDecode(out.data() + 7, out.size() - 7, false, back);
        EXPECT_EQ(ok, c.in.find('\0') == std::string::npos) << c.in;
        if (ok) EXPECT_EQ(back, c.in);
    }
    EXPECT_EQ(zqhost::percentEncode("a+b&c", 5, ""), "a%2Bb%26c");
}

TEST(Codec, DecodesPlusOnlyInForms) {
    std::string uri, form;
    ASSERT_TRUE(zqcodec::percentDecode("a+b%2b", 6, false, uri));
    ASSERT_TRUE(zqcodec::percentDecode("a+b%2b", 6, true, form));
    EXPECT_EQ(uri, "a+b+");
    EXPECT_EQ(form, "a b+");
}

TEST(Codec, HexOfBytes) {
    const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(zqhost::hexOf(bytes, sizeof bytes), "000fa5ff");
}

} // namespace
