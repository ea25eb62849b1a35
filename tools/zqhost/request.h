// SPDX-License-Identifier: MIT
// Reading a CGI/1.1 request: method, query string and a form-encoded body.
#ifndef ZQHOST_REQUEST_H
#define ZQHOST_REQUEST_H

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zqhost {

// Every request is bounded; anything beyond a limit is a bad request.
struct Limits {
    size_t maxBody = 64 * 1024;   // CONTENT_LENGTH of a POST
    size_t maxQuery = 8 * 1024;   // QUERY_STRING
    size_t maxFields = 256;       // query string and body together
    size_t maxName = 64;          // a decoded field name
    size_t maxValue = 8 * 1024;   // a decoded field value
    size_t maxPath = 1024;        // PATH_INFO
};

struct Field {
    std::string name;
    std::string value;
};

struct Request {
    std::string method;      // GET, HEAD or POST
    std::string pathInfo;    // as the server passed it, not yet checked
    std::vector<Field> fields; // query string first, then the body, in order
    size_t queryFields = 0;    // how many of them came from the query string
    std::vector<Field> bodyFields() const {
        return std::vector<Field>(fields.begin() + static_cast<std::ptrdiff_t>(queryFields), fields.end());
    }
};

// Decodes "%XX" escapes and "+" (a blank). Fails for a truncated or
// non-hexadecimal escape and for an escaped NUL, which no C text can hold.
bool urlDecode(std::string_view in, std::string &out);

// A field name the library may receive: letters, digits and "_-.:" with
// "[" and "]" for array entries.
bool validFieldName(std::string_view name);

// Splits an application/x-www-form-urlencoded text at "&" and appends its
// fields. Empty pieces are skipped; a piece without "=" has an empty value.
// On failure why says what was wrong, without quoting the request.
bool parseForm(std::string_view text, const Limits &limits, std::vector<Field> &out, std::string &why);

using GetEnv = std::function<const char *(const char *)>;
// Reads exactly n bytes of the body into buf; returns the bytes read, or
// kBodyTimedOut when the rest did not arrive in the time allowed.
using ReadBody = std::function<size_t(char *buf, size_t n)>;
constexpr size_t kBodyTimedOut = static_cast<size_t>(-1);

// Reads the request from the CGI meta-variables and, for POST, the body.
// Returns the HTTP status to answer: 200 when the request can be served,
// 400 for a malformed one, 405 for another method, 408 for a body that did
// not arrive in time, 413 for a body over the limit and 415 for a body that
// is not form-encoded.
int readRequest(const GetEnv &env, const ReadBody &body, const Limits &limits, Request &req, std::string &why);

// A request field the site accepts (a row of the zq_field table). An array
// is declared by its name with "[" ("dns["); its entries' indexes must lie
// in [minIndex, maxIndex], and an array without both bounds takes none.
struct FieldRule {
    std::string name;
    size_t maxLength = 0;
    bool hasRange = false;
    long long minIndex = 0;
    long long maxIndex = 0;
};

// Keeps the fields that rules declare, in order, and drops the others;
// "lang" always passes (the host checks it itself). Returns 200, or 400
// when a declared field is longer than its maximum or an array index is
// not a whole number in its range; why then names the field, never its value.
// An index is a whole number in plain decimal form: an optional "-", then
// digits without leading zeros, so that each entry has one spelling.
int declaredFields(const std::vector<Field> &in, const std::vector<FieldRule> &rules, std::vector<Field> &out,
                   std::string &why);

// The last value of a field, or null.
const std::string *findField(const std::vector<Field> &fields, std::string_view name);

} // namespace zqhost

#endif
