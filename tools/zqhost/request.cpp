// SPDX-License-Identifier: MIT
#include "request.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace zqhost {

static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool urlDecode(std::string_view in, std::string &out) {
    out.clear();
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            if (i + 2 >= in.size()) return false;
            int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
            if (hi < 0 || lo < 0) return false;
            char decoded = static_cast<char>(hi * 16 + lo);
            if (decoded == '\0') return false;
            out += decoded;
            i += 2;
        } else if (c == '\0') {
            return false;
        } else {
            out += c;
        }
    }
    return true;
}

bool validFieldName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (!(isalnum(u) || c == '_' || c == '-' || c == '.' || c == ':' || c == '[' || c == ']')) return false;
    }
    return true;
}

bool parseForm(std::string_view text, const Limits &limits, std::vector<Field> &out, std::string &why) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        if (out.size() >= limits.maxFields) {
            why = "more than " + std::to_string(limits.maxFields) + " fields";
            return false;
        }
        size_t eq = piece.find('=');
        std::string_view rawName = piece.substr(0, eq);
        std::string_view rawValue = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        Field f;
        if (!urlDecode(rawName, f.name) || !urlDecode(rawValue, f.value)) {
            why = "malformed %-escape in field " + std::to_string(out.size() + 1);
            return false;
        }
        if (f.name.size() > limits.maxName) {
            why = "field name longer than " + std::to_string(limits.maxName) + " bytes";
            return false;
        }
        if (f.value.size() > limits.maxValue) {
            why = "field value longer than " + std::to_string(limits.maxValue) + " bytes";
            return false;
        }
        if (!validFieldName(f.name)) {
            why = "field " + std::to_string(out.size() + 1) + " has an invalid name";
            return false;
        }
        out.push_back(std::move(f));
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
        if (!over) n = n * 10 + static_cast<size_t>(*p - '0');
        if (n > limit) over = true;
    }
    return true;
}

int readRequest(const GetEnv &env, const ReadBody &body, const Limits &limits, Request &req, std::string &why) {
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
        why = "path longer than " + std::to_string(limits.maxPath) + " bytes";
        return 400;
    }

    const char *query = env("QUERY_STRING");
    if (query) {
        if (strlen(query) > limits.maxQuery) {
            why = "query string longer than " + std::to_string(limits.maxQuery) + " bytes";
            return 400;
        }
        if (!parseForm(query, limits, req.fields, why)) return 400;
    }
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
    if (over) {
        why = "body longer than " + std::to_string(limits.maxBody) + " bytes";
        return 413;
    }
    if (length == 0) return 200;
    const char *type = env("CONTENT_TYPE");
    if (!type || !isFormType(type)) {
        why = "body is not application/x-www-form-urlencoded";
        return 415;
    }
    std::string text(length, '\0');
    size_t got = body(&text[0], length);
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
static bool indexInRange(std::string_view text, long long lo, long long hi) {
    bool negative = !text.empty() && text[0] == '-';
    std::string_view digits = negative ? text.substr(1) : text;
    if (digits.empty() || digits.size() > 18) return false;
    if (digits[0] == '0' && (digits.size() > 1 || negative)) return false;
    long long n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (negative) n = -n;
    return n >= lo && n <= hi;
}

static const FieldRule *findRule(const std::vector<FieldRule> &rules, std::string_view name) {
    for (const FieldRule &r : rules)
        if (r.name == name) return &r;
    return nullptr;
}

int declaredFields(const std::vector<Field> &in, const std::vector<FieldRule> &rules, std::vector<Field> &out,
                   std::string &why) {
    out.clear();
    for (const Field &f : in) {
        if (f.name == "lang") {
            out.push_back(f);
            continue;
        }
        size_t open = f.name.find('[');
        // An array entry is declared by its name up to and with the "[".
        std::string_view declaredAs(f.name.data(), open == std::string::npos ? f.name.size() : open + 1);
        const FieldRule *rule = findRule(rules, declaredAs);
        if (!rule) continue; // not declared: dropped
        if (open != std::string::npos) {
            std::string_view rest = std::string_view(f.name).substr(open + 1);
            bool ok = rule->hasRange && !rest.empty() && rest.back() == ']' &&
                      indexInRange(rest.substr(0, rest.size() - 1), rule->minIndex, rule->maxIndex);
            if (!ok) {
                why = "field " + f.name + ": the index is no whole number in the declared range";
                return 400;
            }
        }
        if (f.value.size() > rule->maxLength) {
            why = "field " + f.name + " longer than " + std::to_string(rule->maxLength) + " bytes";
            return 400;
        }
        out.push_back(f);
    }
    return 200;
}

const std::string *findField(const std::vector<Field> &fields, std::string_view name) {
    for (auto it = fields.rbegin(); it != fields.rend(); ++it)
        if (it->name == name) return &it->value;
    return nullptr;
}

} // namespace zqhost
