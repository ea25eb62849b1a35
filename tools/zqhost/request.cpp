// SPDX-License-Identifier: MIT
#include "request.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

namespace zqhost {

// Turns the CGI variables and a form-encoded body into a Request, then narrows its fields to the
// declared ones. readRequest stops at the first problem with an HTTP status; it passes the query
// string and then the body through parseForm, which appends both to one list, so the field limit
// spans them. queryFields marks the boundary in that list, so bodyFields gives the right part only
// until entries are removed from fields. declaredFields works on the finished list, and findField
// settles repeated names.
Fields Request::bodyFields() const {
    Fields out;
    for (size_t i = queryFields; i < fields.size(); ++i) out.push(fields[i]);
    return out;
}

bool urlDecode(const char *in, size_t n, Text &out) { return percentDecode(in, n, true, out); }

bool validFieldName(const char *name, size_t n) {
    if (n == 0) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = name[i];
        // isalnum is undefined for a negative char, which bytes above 127 can be.
        unsigned char u = static_cast<unsigned char>(c);
        if (!(isalnum(u) || c == '_' || c == '-' || c == '.' || c == ':' || c == '[' || c == ']')) return false;
    }
    return true;
}

bool parseForm(const char *text, size_t n, const Limits &limits, Fields &out, Text &why) {
    size_t start = 0;
    // A start equal to n yields one empty piece, which is skipped: for "a=1&" (n = 4) start goes
    // 0, 4, 5.
    while (start <= n) {
        const char *amp = static_cast<const char *>(memchr(text + start, '&', n - start));
        size_t end = amp ? static_cast<size_t>(amp - text) : n;
        const char *piece = text + start;
        size_t len = end - start;
        // Advanced before the continue below, or an empty piece would loop forever.
        start = end + 1;
        if (len == 0) continue;
        // Counts what out already held, so body fields use up what the query string left.
        if (out.size() >= limits.maxFields) {
            why = format("more than %zu fields", limits.maxFields);
            return false;
        }
        const char *eq = static_cast<const char *>(memchr(piece, '=', len));
        size_t nameLen = eq ? static_cast<size_t>(eq - piece) : len;
        Field f;
        // Decoding comes after splitting, so an escaped "&" or "=" stays data: "a=b%26c" has the
        // value "b&c". Only the first "=" splits: "a=b=c" has the value "b=c".
        if (!urlDecode(piece, nameLen, f.name) ||
            !urlDecode(eq ? eq + 1 : piece + len, eq ? len - nameLen - 1 : 0, f.value)) {
            why = format("malformed %%-escape in field %zu", out.size() + 1);
            return false;
        }
        if (f.name.size() > limits.maxName) {
            why = format("field name longer than %zu bytes", limits.maxName);
            return false;
        }
        if (f.value.size() > limits.maxValue) {
            why = format("field value longer than %zu bytes", limits.maxValue);
            return false;
        }
        if (!validFieldName(f.name)) {
            why = format("field %zu has an invalid name", out.size() + 1);
            return false;
        }
        out.push(static_cast<Field &&>(f));
    }
    return true;
}

// "application/x-www-form-urlencoded", optionally with parameters.
static bool isFormType(const char *type) {
    static const char form[] = "application/x-www-form-urlencoded";
    size_t n = sizeof form - 1;
    if (strncasecmp(type, form, n) != 0) return false;
    const char *rest = type + n;
    while (*rest == ' ' || *rest == '\t') ++rest;
    // Refuses a longer type name that merely begins with the form type.
    return *rest == '\0' || *rest == ';';
}

// CONTENT_LENGTH: false when it is no decimal number; over is set when it
// is one but larger than limit.
static bool parseLength(const char *text, size_t limit, size_t &n, bool &over) {
    n = 0;
    over = false;
    if (!*text) return false;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        // Once over is set n stops growing, so a long number cannot wrap, but the loop goes on so
        // that a later non-digit still returns false. With limit 65536, "70000" sets over at its
        // last digit. n is then no usable length.
        if (!over) n = n * 10 + static_cast<size_t>(*p - '0');
        if (n > limit) over = true;
    }
    return true;
}

int readRequest(const GetEnv &env, const ReadBody &body, const Limits &limits, Request &req, Text &why) {
    const char *method = env("REQUEST_METHOD");
    if (!method || !*method) {
        why = "no REQUEST_METHOD";
        return 400;
    }
    req.method = method;
    if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
        why = "method not supported";
        return 405;
    }
    const char *path = env("PATH_INFO");
    req.pathInfo = path ? path : "";
    if (req.pathInfo.size() > limits.maxPath) {
        why = format("path longer than %zu bytes", limits.maxPath);
        return 400;
    }

    const char *query = env("QUERY_STRING");
    if (query) {
        size_t n = strlen(query);
        if (n > limits.maxQuery) {
            why = format("query string longer than %zu bytes", limits.maxQuery);
            return 400;
        }
        if (!parseForm(query, n, limits, req.fields, why)) return 400;
    }
    // Must be taken between the two parseForm calls.
    req.queryFields = req.fields.size();

    if (req.method != "POST") return 200;
    const char *lengthText = env("CONTENT_LENGTH");
    if (!lengthText || !*lengthText) return 200; // no body
    size_t length;
    bool over;
    if (!parseLength(lengthText, limits.maxBody, length, over)) {
        why = "CONTENT_LENGTH is not a number";
        return 400;
    }
    // Tested before the buffer is sized, so the client's number cannot ask for more than maxBody.
    if (over) {
        why = format("body longer than %zu bytes", limits.maxBody);
        return 413;
    }
    if (length == 0) return 200;
    const char *type = env("CONTENT_TYPE");
    if (!type || !isFormType(type)) {
        why = "body is not application/x-www-form-urlencoded";
        return 415;
    }
    Text text;
    text.resize(length);
    size_t got = body(text.buffer(), length);
    // Tested before the length comparison, which would also catch this value and answer 400
    // instead of 408.
    if (got == kBodyTimedOut) {
        why = "the body did not arrive in time";
        return 408;
    }
    if (got != length) {
        why = "body shorter than CONTENT_LENGTH";
        return 400;
    }
    if (!parseForm(text, limits, req.fields, why)) return 400;
    return 200;
}

// A whole number in plain decimal form, within [lo, hi].
static bool indexInRange(const char *text, size_t len, long long lo, long long hi) {
    bool negative = len > 0 && text[0] == '-';
    const char *digits = negative ? text + 1 : text;
    size_t n = negative ? len - 1 : len;
    // Eighteen digits always fit a long long, so the sum below cannot overflow.
    if (n == 0 || n > 18) return false;
    // "0" passes; "007" and "-0" do not.
    if (digits[0] == '0' && (n > 1 || negative)) return false;
    long long v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (digits[i] < '0' || digits[i] > '9') return false;
        v = v * 10 + (digits[i] - '0');
    }
    if (negative) v = -v;
    return v >= lo && v <= hi;
}

// Compares by length because name may be just the front of a longer field name. The result points
// into rules.
static const FieldRule *findRule(const Array<FieldRule> &rules, const char *name, size_t n) {
    for (const FieldRule &r : rules)
        if (r.name.size() == n && !memcmp(r.name.data(), name, n)) return &r;
    return nullptr;
}

int declaredFields(const Fields &in, const Array<FieldRule> &rules, Fields &out, Text &why) {
    // in and out must be different objects, or this would empty the input. After a 400, out holds
    // only the fields kept so far.
    out.clear();
    for (const Field &f : in) {
        if (f.name == "lang") {
            out.push(f);
            continue;
        }
        // For "dns[3]" open is 3, the rule sought is "dns[", and the index text is "3".
        // "dns[1][2]" fails, as its index text would be "1][2".
        size_t open = f.name.find('[');
        // An array entry is declared by its name up to and with the "[".
        const FieldRule *rule = findRule(rules, f.name.data(), open == Text::npos ? f.name.size() : open + 1);
        if (!rule) continue; // not declared: dropped
        if (open != Text::npos) {
            const char *rest = f.name.data() + open + 1;
            size_t n = f.name.size() - open - 1;
            bool ok = rule->hasRange && n > 0 && rest[n - 1] == ']' &&
                      indexInRange(rest, n - 1, rule->minIndex, rule->maxIndex);
            if (!ok) {
                why = "field " + f.name + ": the index is no whole number in the declared range";
                return 400;
            }
        }
        if (f.value.size() > rule->maxLength) {
            why = "field " + f.name + format(" longer than %zu bytes", rule->maxLength);
            return 400;
        }
        out.push(f);
    }
    return 200;
}

// Searches from the end, so a body field hides a query field of the same name. The pointer leads
// into fields and holds only while that list is unchanged; setVariables compares it to spot the
// last duplicate.
const Text *findField(const Fields &fields, const char *name) {
    for (size_t i = fields.size(); i-- > 0;)
        if (fields[i].name == name) return &fields[i].value;
    return nullptr;
}

} // namespace zqhost
