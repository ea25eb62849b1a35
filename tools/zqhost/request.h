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
// Reads exactly n bytes of the body into buf; returns the bytes read.
using ReadBody = std::function<size_t(char *buf, size_t n)>;

// Reads the request from the CGI meta-variables and, for POST, the body.
// Returns the HTTP status to answer: 200 when the request can be served,
// 400 for a malformed or oversized one, 405 for another method.
int readRequest(const GetEnv &env, const ReadBody &body, const Limits &limits, Request &req, std::string &why);

// The last value of a field, or null.
const std::string *findField(const std::vector<Field> &fields, std::string_view name);

} // namespace zqhost

#endif
