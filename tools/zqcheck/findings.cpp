// SPDX-License-Identifier: MIT
// Findings of a check and their two output formats.
#include "findings.h"

#include <algorithm>
#include <tuple>

#include <nlohmann/json.hpp>

namespace zqcheck {

namespace {

// Severity::Note has no case of its own and falls to the default. Both output formats take their
// word from here.
const char *severityName(Severity s) {
    switch (s) {
    case Severity::Error: return "error";
    case Severity::Warning: return "warning";
    default: return "note";
    }
}

// The tuple holds references into f, so it must not outlive the finding. Fields compare from left
// to right, the severity in the order of its enum, so an error sorts before a warning at the same
// place. Notes are not part of the key.
auto key(const Finding &f) {
    return std::tie(f.at.file, f.at.line, f.at.column, f.severity, f.check, f.message);
}

std::string place(const Place &at) {
    if (at.line <= 0) return at.file;
    return at.file + ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
}

// A value on one line, ", " and ": " between its parts: a finding a line.
std::string oneLine(const nlohmann::ordered_json &v) {
    if (v.is_object()) {
        std::string out = "{";
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (it != v.begin()) out += ", ";
            // The key goes through oneLine as a JSON string too, which quotes and escapes it.
            out += oneLine(it.key()) + ": " + oneLine(it.value());
        }
        return out + "}";
    }
    if (v.is_array()) {
        std::string out = "[";
        for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + oneLine(v[i]);
        return out + "]";
    }
    // Bytes that are not valid UTF-8 become U+FFFD; the default handler would throw on them.
    return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace

void sortFindings(std::vector<Finding> &findings) {
    // The sort is stable, so of findings with equal keys the first one reported stays in front,
    // and it is the one that survives below with its notes.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const Finding &a, const Finding &b) { return key(a) < key(b); });
    // std::unique compares neighbours only and so relies on the sort.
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

namespace {

// file, line, column, severity, check, message and, where there are any, notes
nlohmann::ordered_json findingJson(const Finding &f) {
    nlohmann::ordered_json j = {{"file", f.at.file}, {"line", f.at.line}, {"column", f.at.column},
                                {"severity", severityName(f.severity)}, {"check", f.check}, {"message", f.message}};
    // A finding without notes has no "notes" member at all, not an empty array.
    if (!f.notes.empty()) {
        nlohmann::ordered_json notes = nlohmann::ordered_json::array();
        for (const Note &n : f.notes)
            notes.push_back({{"file", n.at.file}, {"line", n.at.line}, {"column", n.at.column}, {"message", n.message}});
        j["notes"] = notes;
    }
    return j;
}

} // namespace

std::string formatJson(const std::vector<Finding> &findings) {
    std::string out = "[";
    // Each finding stands on its own line, the comma ending the line before; no findings at all
    // give "[]".
    for (size_t i = 0; i < findings.size(); ++i) out += (i ? ",\n  " : "\n  ") + oneLine(findingJson(findings[i]));
    out += findings.empty() ? "]\n" : "\n]\n";
    return out;
}

} // namespace zqcheck
