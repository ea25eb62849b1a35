// SPDX-License-Identifier: MIT
// The command trees of the analysis: what each command reads and sets, the
// includes it makes, the queries it asks and the operands it computes with.
#include <cstring>

#include "analyzer_parse.h"
#include "base/interp.h"
#include "tree/cmdtree.h"

namespace zqcheck {
namespace analysis {

namespace {

// --- the handler: command trees ---

struct Reads {
    std::vector<VarRead> all;  // every variable read inside
    std::vector<VarRead> raw;  // those whose values the command outputs unescaped
};

// The next token of code (with text, when given) from cursor on, passing
// over the tokens of nested commands unless a keyword is looked for.
size_t findToken(size_t &cursor, size_t end, int code, const char *text) {
    for (size_t i = cursor; i < end && i < P->tokens.size(); ++i) {
        const Token &t = P->tokens[i];
        if (code == 0 ? isKeyword(t.code) : t.code == code) {
            if (!text || t.text == text) {
                cursor = i + 1;
                return i;
            }
        }
        if (code != 0 && isKeyword(t.code) && P->tokenSpan[i] != kNone && P->spans[P->tokenSpan[i]].end != kNone)
            i = P->spans[P->tokenSpan[i]].end;
    }
    return kNone;
}

std::string levelsOpen(int levels) {
    if (levels == 0) return "no level is open here";
    if (levels == 1) return "only level 0 is open here";
    return "only levels 0 to " + std::to_string(levels - 1) + " are open here";
}

bool isHtmlFile(const std::string &path) {
    return path.find(".htm") != std::string::npos || path.find(".frm") != std::string::npos;
}

std::string shownVar(const VarRead &r) {
    if (r.name.empty() || r.name.back() != '[') return "$var:" + r.name;
    return "$var:" + r.name + (r.kind == ReadKind::Bound ? "min]" : "...]");
}

// output: what the command writes goes to the page (not into a value);
// depth: how many commands enclose it.
Reads walkCmd(Cmd *cmd, size_t keywordToken, int levels, bool top, bool output, int depth);

// "$level": a numbered variable ("$l") and text, where "$var:level" was
// meant. Only a letter after "$" is taken so: "$1st" and "$12" are loop
// numbers and fields as written.
bool kindLeftOut(size_t token, const char *name, Place &at, std::string &written) {
    const Token &t = P->tokens[token];
    std::string here = textAt(P->files[t.file], t.line, t.column);
    size_t n = 1;
    while (n < here.size() && isWordChar(here[n])) ++n;
    written = here.substr(1, n - 1);
    at = placeOf(token);
    return !here.empty() && here[0] == '$' && written.size() > std::strlen(name) &&
           std::isalpha(static_cast<unsigned char>(written[0]));
}

void walkArg(Arg *arg, size_t &cursor, size_t end, int levels, bool output, int depth, Reads &reads,
             size_t *first = nullptr) {
    for (ArgElem *e = arg->elems; e; e = e->next) {
        const char *text = static_cast<const char *>(e->value);
        switch (e->kind) {
        case ELEM_CMD: {
            if (!e->value) break; // an error production's, already reported
            size_t k = findToken(cursor, end, 0, nullptr);
            if (k == kNone) break;
            Reads inner = walkCmd(static_cast<Cmd *>(e->value), k, levels, false, output, depth + 1);
            reads.all.insert(reads.all.end(), inner.all.begin(), inner.all.end());
            reads.raw.insert(reads.raw.end(), inner.raw.begin(), inner.raw.end());
            size_t s = P->tokenSpan[k];
            if (s != kNone && P->spans[s].end != kNone) cursor = P->spans[s].end + 1;
            break;
        }
        case ELEM_TEXT: {
            size_t t = findToken(cursor, end, ARG_TEXT, text);
            if (first && e == arg->elems) *first = t;
            break;
        }
        case ELEM_NUMVAR: {
            size_t t = findToken(cursor, end, ARG_NUMVAR, text);
            if (t == kNone || !text) break;
            int level = text[0] && text[1] ? text[0] - '0' : 0;
            Place at;
            std::string written;
            if (kindLeftOut(t, text, at, written)) {
                add({at, Severity::Warning, "variables",
                     "'$" + written + "' reads the numbered variable '$" + text + "' and the text '" +
                         written.substr(std::strlen(text)) + "'; did you mean '$var:" + written + "'?",
                     {}});
            } else if (level >= levels) {
                add({placeOf(t), Severity::Warning, "variables",
                     "'$" + std::string(text) + "' reads level " + std::to_string(level) + ", but " +
                         levelsOpen(levels),
                     {}});
            }
            reads.all.push_back({"$" + std::string(text), ReadKind::Value, placeOf(t)});
            break;
        }
        case ELEM_GETVAR:
        case ELEM_GETARRAY:
        case ELEM_MINARRAY:
        case ELEM_MAXARRAY: {
            static const int codes[] = {0, 0, ARG_GETVAR, 0, ARG_GETARRAY, ARG_MINARRAY, ARG_MAXARRAY};
            size_t t = findToken(cursor, end, codes[e->kind], text);
            if (t == kNone || !text) break;
            std::string name = text;
            ReadKind kind = ReadKind::Value;
            if (e->kind == ELEM_GETARRAY) kind = ReadKind::Entry;
            if (e->kind == ELEM_MINARRAY || e->kind == ELEM_MAXARRAY) {
                kind = ReadKind::Bound;
                name.pop_back(); // "x[-" and "x[+" name the array "x["
            }
            VarRead r{name, kind, placeOf(t)};
            P->facts->reads.push_back(r);
            reads.all.push_back(r);
            reads.raw.push_back(r);
            break;
        }
        default:
            break;
        }
    }
}

// An argument of text only, and that text.
bool literalText(const Arg *a, std::string &text) {
    text.clear();
    for (const ArgElem *e = a->elems; e; e = e->next) {
        if (e->kind != ELEM_TEXT || !e->value) return false;
        text += static_cast<const char *>(e->value);
    }
    return true;
}

// An operand that no value of the variables in it makes a number: it starts
// with a text that cannot begin one, or it is blank. A whole number (a
// repeat's bound) begins with a digit after blanks and a sign. shown: its text.
bool neverNumber(const Arg *a, bool whole, std::string &shown) {
    const ArgElem *e = a->elems;
    if (!e || e->kind != ELEM_TEXT || !e->value) return false;
    const char *t = static_cast<const char *>(e->value);
    const char *p = t + std::strspn(t, " \t\n\v\f\r");
    if (whole && (*p == '+' || *p == '-')) ++p;
    bool never = whole ? (*p && !std::isdigit(static_cast<unsigned char>(*p))) : e->whole == ELEM_WORD && *p;
    if (!never && !(*p == '\0' && !e->next)) return false; // else blanks (and a sign) before a value
    shown = t;
    if (e->next) shown += "...";
    return true;
}

// A literal that is a number through and through.
bool numberLiteral(const Arg *a, std::string &shown) {
    if (!literalText(a, shown) || shown.empty()) return false;
    char *stop = nullptr;
    std::strtod(shown.c_str(), &stop);
    return stop && *stop == '\0';
}

// Operands that can never be the numbers a calc and a repeat's bounds
// need, and an ordered comparison of a number with such a text.
void checkNumbers(uint32_t id, const std::vector<Arg *> &argList, const std::vector<Place> &argAt) {
    auto quoted = [](const std::string &t) { return t.empty() ? std::string("the empty operand") : "'" + t + "'"; };
    std::string shown, other;
    const bool repeat = id == CommandId::REPEATINCL || id == CommandId::REPEATEXCL;
    for (size_t i = 0; i < 2; ++i) {
        if (!neverNumber(argList[i], repeat, shown)) continue;
        std::string message = quoted(shown) + " is no number: ";
        if (id & CMDF_CALC) {
            message += "'" + keywordName(commandTokenOf(id)) + "' prints nothing for it and logs a warning";
        } else if (repeat) {
            message += "the repeat takes 0 for its bound and logs a warning";
        } else if (id == CommandId::IFGT || id == CommandId::IFGTE || id == CommandId::IFLT || id == CommandId::IFLTE) {
            if (!numberLiteral(argList[1 - i], other)) continue;
            message += "'" + keywordName(commandTokenOf(id)) + "' compares it with " + other +
                       " as texts, byte by byte";
        } else {
            continue;
        }
        add({argAt[i], Severity::Warning, "numbers", message, {}});
    }
}

Reads walkCmd(Cmd *cmd, size_t keywordToken, int levels, bool top, bool toPage, int depth) {
    Reads result;
    if (depth >= MAX_EXEC_NESTING) {
        add({placeOf(keywordToken), Severity::Error, "syntax",
             "commands nested more than " + std::to_string(MAX_EXEC_NESTING) +
                 " deep: the run executes none beyond this one",
             {}});
        return result;
    }
    size_t s = P->tokenSpan[keywordToken];
    size_t end = s != kNone && P->spans[s].end != kNone ? P->spans[s].end + 1 : P->tokens.size();
    size_t cursor = keywordToken + 1;
    const uint32_t id = cmd->id;
    const int valueArgs = ((id & CMDF_ARG1) ? 1 : 0) + ((id & CMDF_ARG2) ? 1 : 0);
    const bool output = (id & CMDF_OUTPUT) != 0;
    const bool escapes = (id & (CMDF_HTML | CMDF_JS)) != 0;
    Place opener = placeOf(keywordToken);
    std::vector<Reads> args;
    std::vector<Arg *> argList;
    std::vector<Place> argAt; // where each argument starts, as far as the tokens tell
    int k = 0;
    for (Arg *a = cmd->firstArg; a; a = a->next, ++k) {
        bool body = output && k >= valueArgs;
        Reads reads;
        size_t first = kNone;
        walkArg(a, cursor, end, body ? levels + 1 : levels, toPage && body, depth, reads, &first);
        argAt.push_back(first != kNone ? placeOf(first) : opener);
        result.all.insert(result.all.end(), reads.all.begin(), reads.all.end());
        if (body && !escapes) result.raw.insert(result.raw.end(), reads.raw.begin(), reads.raw.end());
        args.push_back(std::move(reads));
        argList.push_back(a);
    }
    auto allOf = [&args](size_t i) { return i < args.size() ? args[i].all : std::vector<VarRead>{}; };
    std::string name;
    if ((id & CMDF_QUERY) && !argList.empty() && literalText(argList[0], name))
        P->facts->queries.push_back({name, argAt[0]});
    if (argList.size() >= 2) checkNumbers(id, argList, argAt);

    switch (id) {
    case CommandId::SETVARIABLE:
    case CommandId::SETVARIABLEONCE:
    case CommandId::SETARRAY:
    case CommandId::SETARRAYONCE: {
        const char *name = static_cast<const char *>(cmd->param);
        size_t valueArg = (id == CommandId::SETARRAY || id == CommandId::SETARRAYONCE) ? 1 : 0;
        if (name) {
            VarSet set{name, {}, opener};
            if (valueArg < args.size())
                for (const VarRead &r : args[valueArg].raw) set.carried.push_back(r.name);
            P->facts->sets.push_back(set);
        }
        break;
    }
    case CommandId::PRINT:
        if (toPage && isHtmlFile(P->files[P->tokens[keywordToken].file])) {
            std::vector<VarRead> raw = args.empty() ? std::vector<VarRead>{} : args[0].raw;
            if (!raw.empty()) P->facts->prints.push_back({opener, raw});
        }
        break;
    case CommandId::REPEATINCL:
    case CommandId::REPEATEXCL: {
        std::vector<VarRead> bounds = allOf(0);
        std::vector<VarRead> upper = allOf(1);
        bounds.insert(bounds.end(), upper.begin(), upper.end());
        if (!bounds.empty()) P->facts->repeats.push_back({opener, bounds});
        break;
    }
    case CommandId::BASE64: {
        std::vector<VarRead> vars = allOf(0);
        if (!vars.empty()) {
            const VarRead &v = vars.front();
            std::string shownName = v.name[0] == '$' ? v.name : shownVar(v);
            add({opener, Severity::Warning, "safety",
                 "'base64' reads a file whose path is built from '" + shownName +
                     "': a path built from variables can name any file of the device",
                 {}});
        }
        break;
    }
    case CommandId::INCLUDE: {
        Arg *a = argList.empty() ? nullptr : argList[0];
        std::string path;
        if (a && literalText(a, path)) {
            includeFile(path, opener, top);
        } else if (a) {
            add({opener, Severity::Note, "include",
                 "include path built from variables: the file it names is not checked", {}});
        }
        break;
    }
    default:
        break;
    }
    return result;
}

} // namespace

void onCommand(Cmd *cmd, const ZqLocation *where) {
    if (!cmd) return;
    size_t k = tokenAt(where, 0);
    if (k != kNone) walkCmd(cmd, k, 0, true, true, 0);
    destroyCmd(&cmd);
}

} // namespace analysis
} // namespace zqcheck
