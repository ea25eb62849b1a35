// SPDX-License-Identifier: MIT
// Reading a CGI/1.1 request: method, query string and a form-encoded body.
#ifndef ZQHOST_REQUEST_H
#define ZQHOST_REQUEST_H

#include <stddef.h>

#include "text.h"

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
    Text name;
    Text value;
};
using Fields = Array<Field>;

struct Request {
    Text method;       // GET, HEAD or POST
    Text pathInfo;     // as the server passed it, not yet checked
    Fields fields;     // query string first, then the body, in order
    size_t queryFields = 0; // how many of them came from the query string
    Fields bodyFields() const;
};

// Decodes "%XX" escapes and "+" (a blank). Fails for a truncated or
// non-hexadecimal escape and for an escaped NUL, which no C text can hold.
bool urlDecode(const char *in, size_t n, Text &out);
inline bool urlDecode(const Text &in, Text &out) { return urlDecode(in.data(), in.size(), out); }

// A field name the library may receive: letters, digits and "_-.:" with
// "[" and "]" for array entries.
bool validFieldName(const char *name, size_t n);
inline bool validFieldName(const Text &name) { return validFieldName(name.data(), name.size()); }

// Splits an application/x-www-form-urlencoded text at "&" and appends its
// fields. Empty pieces are skipped; a piece without "=" has an empty value.
// On failure why says what was wrong, without quoting the request.
bool parseForm(const char *text, size_t n, const Limits &limits, Fields &out, Text &why);
inline bool parseForm(const Text &text, const Limits &limits, Fields &out, Text &why) {
    return parseForm(text.data(), text.size(), limits, out, why);
}

// A CGI meta-variable by name, or null.
using GetEnv = Callback<const char *(const char *)>;
// Reads exactly n bytes of the body into buf; returns the bytes read, or
// kBodyTimedOut when the rest did not arrive in the time allowed.
using ReadBody = Callback<size_t(char *, size_t)>;
constexpr size_t kBodyTimedOut = static_cast<size_t>(-1);

// Reads the request from the CGI meta-variables and, for POST, the body.
// Returns the HTTP status to answer: 200 when the request can be served,
// 400 for a malformed one, 405 for another method, 408 for a body that did
// not arrive in time, 413 for a body over the limit and 415 for a body that
// is not form-encoded.
int readRequest(const GetEnv &env, const ReadBody &body, const Limits &limits, Request &req, Text &why);

// A request field the site accepts (a row of the zq_field table). An array
// is declared by its name with "[" ("dns["); its entries' indexes must lie
// in [minIndex, maxIndex], and an array without both bounds takes none.
struct FieldRule {
    Text name;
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
int declaredFields(const Fields &in, const Array<FieldRule> &rules, Fields &out, Text &why);

// The last value of a field, or null.
const Text *findField(const Fields &fields, const char *name);

} // namespace zqhost

#endif
