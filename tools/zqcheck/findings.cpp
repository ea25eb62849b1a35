// Findings of a check and their two output formats.
#include "findings.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

namespace zqcheck {

namespace {

// Puts findings in order, drops repeats and turns the list into text, as compiler-style lines or
// as a JSON array. Sorting and repeat removal compare through the same key, so equal findings
// become neighbours before they are erased. The formatters keep the order they are given and
// return a string instead of writing it, so the caller sorts first and prints afterwards.
const char *severityName(Severity s) {
    switch (s) {
    case Severity::Error: return "error";
    case Severity::Warning: return "warning";
    default: return "note";
    }
}

// The tuple holds references into f, so it must not outlive it. Notes are left out: findings that
// differ just in their notes count as repeats, and the stable sort keeps the one reported first.
auto key(const Finding &f) {
    return std::tie(f.at.file, f.at.line, f.at.column, f.severity, f.check, f.message);
}

std::string place(const Place &at) {
    if (at.line <= 0) return at.file;
    return at.file + ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
}

std::string jsonText(const std::string &s) {
    std::string out = "\"";
    // With a signed char, bytes from 0x80 up would be negative and fall under the 0x20 test;
    // unsigned lets UTF-8 text pass unchanged.
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string jsonPlace(const Place &at) {
    return "\"file\": " + jsonText(at.file) + ", \"line\": " + std::to_string(at.line) +
           ", \"column\": " + std::to_string(at.column);
}

} // namespace

void sortFindings(std::vector<Finding> &findings) {
    std::stable_sort(findings.begin(), findings.end(),
                     [](const Finding &a, const Finding &b) { return key(a) < key(b); });
    // std::unique drops neighbours only, so this relies on the sort above.
    findings.erase(std::unique(findings.begin(), findings.end(),
                               [](const Finding &a, const Finding &b) { return key(a) == key(b); }),
                   findings.end());
}

std::string formatGcc(const std::vector<Finding> &findings) {
    std::string out;
    for (const Finding &f : findings) {
        out += place(f.at) + ": " + severityName(f.severity) + ": " + f.message + " [" + f.check + "]\n";
        for (const Note &n : f.notes) out += place(n.at) + ": note: " + n.message + "\n";
    }
    return out;
}

std::string formatJson(const std::vector<Finding> &findings) {
    std::string out = "[";
    for (size_t i = 0; i < findings.size(); ++i) {
        const Finding &f = findings[i];
        out += i ? ",\n  {" : "\n  {";
        out += jsonPlace(f.at) + ", \"severity\": \"" + severityName(f.severity) + "\", \"check\": " +
               jsonText(f.check) + ", \"message\": " + jsonText(f.message);
        if (!f.notes.empty()) {
            out += ", \"notes\": [";
            for (size_t j = 0; j < f.notes.size(); ++j) {
                if (j) out += ", ";
                out += "{" + jsonPlace(f.notes[j].at) + ", \"message\": " + jsonText(f.notes[j].message) + "}";
            }
            out += "]";
        }
        out += "}";
    }
    // An empty list gives "[]" on one line.
    out += findings.empty() ? "]\n" : "\n]\n";
    return out;
}

} // namespace zqcheck
