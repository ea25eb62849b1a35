// SPDX-License-Identifier: MIT
// Reading CGI requests: decoding, field splitting, limits and the body.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "hosttest.h"
#include "request.h"

using zqhost::Field;
using zqhost::Limits;
using zqhost::Request;

namespace {

// Tests the reading of a request from its smallest step upwards: decoding one text, splitting a
// form into fields, reading a whole CGI request, and filtering the fields by declared rules. Most
// tests walk a table of inputs with EXPECT checks, so one failing row does not hide the rest. The
// whole-request tests go through Cgi, which plays the server's environment and body stream.
// Refusals must leave a reason in why, and several checks make sure that this reason does not
// repeat what the client sent.
TEST(UrlDecode, DecodesEscapesAndPlus) {
    struct Case {
        const char *in;
        bool ok;
        const char *out;
    } cases[] = {
        {"plain", true, "plain"},
        {"a+b", true, "a b"},
        {"%41%62%2b", true, "Ab+"},        // escaped plus stays a plus
        {"%e2%82%AC", true, "\xe2\x82\xac"}, // either case of hex digits
        {"%", false, ""},
        {"%4", false, ""},
        {"ab%4", false, ""},
        {"%zz", false, ""},
        {"%00", false, ""},                // no NUL reaches a C text
        {"", true, ""},
    };
    for (const Case &c : cases) {
        zqhost::Text out;
        EXPECT_EQ(zqhost::urlDecode(c.in, out), c.ok) << c.in;
        // After a failure the content of out is left open, so only successful rows compare it.
        if (c.ok) EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(ParseForm, SplitsFieldsInOrder) {
    zqhost::Fields fields;
    zqhost::Text why;
    ASSERT_TRUE(zqhost::parseForm("a=1&&b=x+y&flag&lst%5B2%5D=%3Cv%3E&a=2&", Limits(), fields, why)) << why;
    // The empty pieces from "&&" and the final "&" make no field, which leaves a, b, flag, lst[2]
    // and the second a. ASSERT stops here on a wrong count, before the indexes below are used.
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[0].name, "a");
    EXPECT_EQ(fields[0].value, "1");
    EXPECT_EQ(fields[1].value, "x y");
    EXPECT_EQ(fields[2].name, "flag");
    // A name without "=" is still a field, with an empty value.
    EXPECT_EQ(fields[2].value, "");
    EXPECT_EQ(fields[3].name, "lst[2]");
    EXPECT_EQ(fields[3].value, "<v>");
    ASSERT_NE(zqhost::findField(fields, "a"), nullptr);
    // Both a fields stay in the list, "1" at the front and "2" at the end; only the lookup by name
    // prefers the later one.
    EXPECT_EQ(*zqhost::findField(fields, "a"), "2"); // the last one counts
    EXPECT_EQ(zqhost::findField(fields, "missing"), nullptr);
}

TEST(ParseForm, RefusesWhatBreaksALimitOrAName) {
    // Tight limits let short texts cross them by one: four fields against 3, a name of 9 bytes
    // against 8, a value of 11 against 10.
    Limits small;
    small.maxFields = 3;
    small.maxName = 8;
    small.maxValue = 10;
    const char *bad[] = {
        "a=1&b=2&c=3&d=4",      // too many fields
        "abcdefghi=1",          // name too long
        "a=12345678901",        // value too long
        "a=%2",                 // broken escape
        "na%20me=1",            // blank in a name
        "%3Cscript%3E=1",       // markup in a name
        "=value",               // empty name
        "a%00=1",               // NUL in a name
    };
    for (const char *text : bad) {
        // Fresh objects for each row, so that a reason left by the row before cannot satisfy the
        // check that why is filled.
        zqhost::Fields fields;
        zqhost::Text why;
        EXPECT_FALSE(zqhost::parseForm(text, small, fields, why)) << text;
        EXPECT_FALSE(why.empty()) << text;
        EXPECT_EQ(why.find("script"), zqhost::Text::npos) << "the reason must not quote the request";
    }
    zqhost::Fields fields;
    zqhost::Text why;
    EXPECT_TRUE(zqhost::parseForm("a=1&b=2&c=3", small, fields, why)) << why; // exactly at the limits
    // The list already holds three fields, as many as maxFields allows, so the next call starts
    // from an empty one. Its name has exactly 8 bytes and its value exactly 10.
    fields.clear();
    EXPECT_TRUE(zqhost::parseForm("abcdefgh=1234567890", small, fields, why)) << why;
}

// A CGI environment and a body for readRequest.
struct Cgi {
    std::map<std::string, std::string> env;
    std::string body;
    // Total of the bytes handed out, which lets a test prove how much of the body was taken, or
    // that it was not touched.
    size_t bodyRead = 0;
    bool late = false; // the body does not arrive in time

    // Runs readRequest with two callbacks over this object: one looks up variables, the other
    // delivers the body. Limits are the defaults unless a test passes its own.
    int read(Request &req, zqhost::Text &why, const Limits &limits = Limits()) {
        return zqhost::readRequest(
            [this](const char *name) -> const char * {
                auto it = env.find(name);
                // An unset variable is null, which keeps it apart from one set to an empty text.
                // The pointer is into env, so env must not change during the call.
                return it == env.end() ? nullptr : it->second.c_str();
            },
            [this](char *buf, size_t n) {
                if (late) return zqhost::kBodyTimedOut;
                // Never more than the reader asked for, and less when the body is shorter: that
                // short count is how a body that ends early shows itself.
                size_t take = std::min(n, body.size());
                std::copy(body.begin(), body.begin() + static_cast<long>(take), buf);
                bodyRead += take;
                return take;
            },
            limits, req, why);
    }
};

// The body is filled on purpose and must stay unread: a GET takes its fields from the query string
// alone. The value "%26" shows that the text is split before it is decoded; the other way round,
// the "&" would end the field and leave x empty.
TEST(ReadRequest, GetTakesTheQueryString) {
    Cgi cgi;
    cgi.env = {{"REQUEST_METHOD", "GET"}, {"PATH_INFO", "/status.html"}, {"QUERY_STRING", "lang=de&x=%26"}};
    cgi.body = "ignored=1";
    Request req;
    zqhost::Text why;
    ASSERT_EQ(cgi.read(req, why), 200) << why;
    EXPECT_EQ(req.pathInfo, "/status.html");
    ASSERT_EQ(req.fields.size(), 2u);
    EXPECT_EQ(req.fields[1].value, "&");
    EXPECT_EQ(cgi.bodyRead, 0u);
}

// The 17 bytes are "ssid=My+Net" (11), "&" (1), "ch=6" (4) and one more "&", so "trailing=junk" is
// never read and the last "&" adds no field. Query fields come before body fields, and a parameter
// after the content type's ";" does no harm.
TEST(ReadRequest, PostReadsExactlyContentLengthAfterTheQuery) {
    Cgi cgi;
    cgi.env = {{"REQUEST_METHOD", "POST"},
               {"QUERY_STRING", "lang=en"},
               {"CONTENT_TYPE", "application/x-www-form-urlencoded; charset=UTF-8"},
               {"CONTENT_LENGTH", "17"}};
    cgi.body = "ssid=My+Net&ch=6&trailing=junk";
    Request req;
    zqhost::Text why;
    ASSERT_EQ(cgi.read(req, why), 200) << why;
    EXPECT_EQ(cgi.bodyRead, 17u);
    ASSERT_EQ(req.fields.size(), 3u);
    EXPECT_EQ(req.fields[0].name, "lang");
    EXPECT_EQ(req.fields[1].value, "My Net");
    EXPECT_EQ(req.fields[2].name, "ch");
    EXPECT_EQ(req.fields[2].value, "6");
}

TEST(ReadRequest, AnswersBadRequestsWithTheirStatus) {
    // Small limits that the rows exceed by one: a query of 21 bytes, a path of 31 with its slash,
    // a body of 101. The accepted body is "a=" plus 98 bytes, exactly 100.
    Limits limits;
    limits.maxBody = 100;
    limits.maxQuery = 20;
    limits.maxPath = 30;
    // A length too large for any integer type must still answer 413 and not wrap to a small
    // number, while "1e3" and "-1" are no lengths at all and give 400. The content type is
    // compared without regard to case, and it matters only when there is a body: a POST of length
    // 0 passes without one.
    struct Case {
        std::map<std::string, std::string> env;
        std::string body;
        int status;
    } cases[] = {
        {{}, "", 400},                                                        // no method
        {{{"REQUEST_METHOD", "PUT"}}, "", 405},
        {{{"REQUEST_METHOD", "DELETE"}}, "", 405},
        {{{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", std::string(21, 'a')}}, "", 400},
        {{{"REQUEST_METHOD", "GET"}, {"PATH_INFO", "/" + std::string(30, 'p')}}, "", 400},
        {{{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "a=%G0"}}, "", 400},
        {{{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
          {"CONTENT_LENGTH", "101"}}, std::string(101, 'a'), 413},           // body over the limit
        {{{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
          {"CONTENT_LENGTH", "99999999999999999999999"}}, "", 413},
        {{{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", "text/plain"},
          {"CONTENT_LENGTH", "101"}}, "", 413},                              // the size counts first
        {{{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
          {"CONTENT_LENGTH", "1e3"}}, "", 400},
        {{{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
          {"CONTENT_LENGTH", "-1"}}, "", 400},
        {{{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
          {"CONTENT_LENGTH", "10"}}, "a=1", 400},                           // body ends early
        {{{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", "multipart/form-data; boundary=x"},
          {"CONTENT_LENGTH", "3"}}, "a=1", 415},
        {{{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", "application/x-www-form-urlencodedX"},
          {"CONTENT_LENGTH", "3"}}, "a=1", 415},
        {{{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "3"}}, "a=1", 415}, // no content type
        // accepted: a body exactly at the limit, an empty body, no body at all
        {{{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", "APPLICATION/X-WWW-FORM-URLENCODED"},
          {"CONTENT_LENGTH", "100"}}, "a=" + std::string(98, 'v'), 200},
        {{{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "0"}}, "", 200},
        {{{"REQUEST_METHOD", "POST"}}, "", 200},
        {{{"REQUEST_METHOD", "HEAD"}, {"QUERY_STRING", "a=1"}}, "", 200},
    };
    // Counts the rows for the failure message, since a row has no name of its own.
    int n = 0;
    for (Case &c : cases) {
        Cgi cgi;
        cgi.env = c.env;
        cgi.body = c.body;
        Request req;
        zqhost::Text why;
        EXPECT_EQ(cgi.read(req, why, limits), c.status) << "case " << n << ": " << why;
        if (c.status != 200) EXPECT_FALSE(why.empty()) << "case " << n;
        ++n;
    }
}

// A timeout is told apart from a body that merely ends early, which gives 400 in the table above.
// The reason is compared as a whole, so changing its wording breaks this test.
TEST(ReadRequest, ABodyThatDoesNotArriveInTimeIs408) {
    Cgi cgi;
    cgi.env = {{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
               {"CONTENT_LENGTH", "3"}};
    cgi.late = true;
    Request req;
    zqhost::Text why;
    EXPECT_EQ(cgi.read(req, why), 408);
    EXPECT_EQ(why, "the body did not arrive in time");
}

TEST(DeclaredFields, OnlyDeclaredFieldsWithinTheirBoundsPass) {
    zqhost::Array<zqhost::FieldRule> rules;
    for (int i = 0; i < 3; ++i) rules.push(zqhost::FieldRule());
    rules[0].name = "ssid";
    rules[0].maxLength = 4;
    // A name ending in "[" declares an array, and its entries arrive as "dns[0]". Both ends of the
    // index range count, so -2 to 2 is kept and -3 or 3 is refused.
    rules[1].name = "dns[";
    rules[1].maxLength = 7;
    rules[1].hasRange = true;
    rules[1].minIndex = -2;
    rules[1].maxIndex = 2;
    rules[2].name = "open["; // an array without a range takes no entry
    rules[2].maxLength = 9;
    // A name no rule covers is dropped quietly, but a declared array with a bad index refuses the
    // whole request. The value "s3cret" has 6 bytes and fits both array limits, so in those rows
    // the index alone causes the 400. The index 4294967296 is 2^32, which would become 0 and pass
    // if it were cut to 32 bits.
    struct Case {
        const char *name, *value;
        int status; // 200 kept, 0 dropped, else the answer
    } cases[] = {
        {"ssid", "abcd", 200},
        {"ssid", "abcde", 400},       // one byte too long
        {"lang", "whatever", 200},    // checked by the host itself
        {"other", "x", 0},            // not declared
        {"ssid[1]", "x", 0},          // ssid is no array
        {"dns", "x", 0},              // dns is only an array
        {"dns[0]", "1.2.3.4", 200},
        {"dns[-2]", "", 200},
        {"dns[2]", "x", 200},
        {"dns[1]", "s3cret99", 400},
        {"dns[3]", "s3cret", 400},
        {"dns[-3]", "s3cret", 400},
        {"dns[-]", "<script>", 400},
        {"dns[+]", "s3cret", 400},
        {"dns[+1]", "s3cret", 400},
        {"dns[]", "s3cret", 400},
        {"dns[01]", "s3cret", 400},        // one spelling per entry
        {"dns[-0]", "s3cret", 400},
        {"dns[1.0]", "s3cret", 400},
        {"dns[-2147483648]", "s3cret", 400},
        {"dns[2147483647]", "s3cret", 400},
        {"dns[4294967296]", "s3cret", 400},
        {"dns[99999999999999999999999]", "s3cret", 400},
        {"dns[1]x", "s3cret", 400},
        {"dns[1][2]", "s3cret", 400},
        {"dns[1", "s3cret", 400},
        {"open[1]", "s3cret", 400},
    };
    for (const Case &c : cases) {
        zqhost::Fields out;
        zqhost::Text why;
        int status = zqhost::declaredFields({{c.name, c.value}}, rules, out, why);
        // Dropping a field is no error: the answer is 200 as for a kept one, and only the size of
        // out tells the two apart.
        EXPECT_EQ(status, c.status == 0 ? 200 : c.status) << c.name;
        EXPECT_EQ(out.size(), c.status == 200 ? 1u : 0u) << c.name;
        if (status != 200) {
            // The reason names the field so that the mistake can be found, but must leave out its
            // value, which may be a password.
            EXPECT_NE(why.find(std::string("field ") + c.name), zqhost::Text::npos) << why;
            EXPECT_EQ(why.find(c.value), zqhost::Text::npos) << "the value is never quoted: " << why;
        }
    }
    zqhost::Fields out;
    zqhost::Text why;
    ASSERT_EQ(zqhost::declaredFields({{"a", "1"}, {"ssid", "x"}, {"b", "2"}, {"dns[1]", "y"}}, rules, out, why), 200);
    ASSERT_EQ(out.size(), 2u); // order kept
    EXPECT_EQ(out[0].name, "ssid");
    EXPECT_EQ(out[1].name, "dns[1]");
    // out still holds the two fields of the call before, so this also checks that old content does
    // not survive a call.
    EXPECT_EQ(zqhost::declaredFields({{"a", "1"}}, {}, out, why), 200);
    EXPECT_TRUE(out.empty()) << "nothing declared: everything dropped";
}

} // namespace
