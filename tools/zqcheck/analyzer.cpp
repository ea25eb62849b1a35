// SPDX-License-Identifier: MIT
// The analysis of templates through the library's parse seam: the parse,
// the token observer, the syntax errors and the includes; the command trees
// are walked in analyzer_commands.cpp.
//
// Includes are followed the way a run follows them: a literal include that
// is a top-level command pushes its file onto the library's include stack
// from the handler, exactly where the executor would, so the included file
// is parsed in the including file's context by the same parse. An include
// inside a command's body (which a run follows by suspending the command)
// is checked after the page as a parse of its own. Either way the check
// opens the files itself and executes nothing.
#include "analyzer.h"
#include "analyzer_parse.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>

#include "io.h"
#include "templates.h"
#include "api/checkrun.h"
#include "source/commands.h"
#include "source/source.h"
#include "source/token.h"
#include "tree/cmdtree.h"


namespace zqcheck {

namespace analysis {

constexpr int kIncludeLevels = MAX_INCLUDE_LEVELS; // the page and 19 nested includes
constexpr size_t kMaxParses = 10000;                // bounds the includes inside bodies

// A code counts as a keyword when the command table has an entry for it, so a command added to the
// table is followed here without another list.
bool isKeyword(int code) { return commandOfToken(code) != nullptr; }
// This test and isElement rest on the numeric order of the token codes: a code moved out of the
// range loses its text in onToken, or no longer marks an argument as begun.
bool carriesValue(int code) { return code >= F_SETVARIABLE && code <= ARG_MAXARRAY; }
bool isElement(int code) { return code >= ARG_TEXT && code <= ARG_MAXARRAY; }

using Keyword = CommandInfo;

const Keyword *keyword(int code) { return commandOfToken(code); }

// Gives 0 when no command in the table has this id.
int commandTokenOf(uint32_t id) {
    for (const CommandInfo &c : kCommandTable)
        if (c.id == id) return c.token;
    return 0;
}

// Falls back to "command" for a code outside the table, so a message can be built around the
// result without a test.
std::string keywordName(int code) {
    const Keyword *k = keyword(code);
    return k ? k->word : "command";
}

// The words that may follow "<?" (the first word of each command, and the
// second of those whose first may be left out), for did-you-mean.
std::vector<std::string> commandWords() {
    std::vector<std::string> words;
    for (const CommandInfo &c : kCommandTable) {
        std::string w = c.word;
        std::string first = w.substr(0, w.find(' '));
        // Commands that share a first word give it once: "if eq" and another command starting with
        // "if" add a single "if". With leadOptional set, "if eq" would add "eq" as well.
        if (std::find(words.begin(), words.end(), first) == words.end()) words.push_back(first);
        if (c.leadOptional) words.push_back(w.substr(w.find(' ') + 1));
    }
    return words;
}

// The second words of the commands whose first word is lead.
std::vector<std::string> secondWords(const std::string &lead) {
    std::vector<std::string> words;
    for (const CommandInfo &c : kCommandTable) {
        std::string w = c.word;
        // The blank is compared along with the lead, so a longer word that merely begins with lead
        // does not match. A one-word command gives nothing, which lets unknownCommand read an
        // empty result as "no second word is expected".
        if (w.compare(0, lead.size() + 1, lead + " ") == 0) words.push_back(w.substr(lead.size() + 1));
    }
    return words;
}

std::string plural(int n, const char *what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); }

// Equal bounds are tested first. Bounds 2 and 2 give "takes 2 arguments", 0 and 0 "takes no
// arguments", 0 and 3 "takes at most 3 arguments", 1 and 3 "takes 1 to 3 arguments".
std::string takes(const Keyword &k) {
    if (k.minArgs == k.maxArgs) return k.minArgs == 0 ? "takes no arguments" : "takes " + plural(k.minArgs, "argument");
    if (k.minArgs == 0) return "takes at most " + plural(k.maxArgs, "argument");
    return "takes " + std::to_string(k.minArgs) + " to " + std::to_string(k.maxArgs) + " arguments";
}

// The state of the analysis in progress. The parse callbacks are given no pointer of their own and
// reach it here, so one analysis runs at a time, and the helpers that use P may be called only
// between the two assignments in analyzePage.
Parse *P = nullptr;

// The display form is for findings alone; lookups and comparisons of files keep the path as it was
// given.
std::string shown(const std::string &path) { return P->options->display ? P->options->display(path) : path; }

// Tokens store this index instead of the name. Names are compared as spelled, so two spellings of
// one file get two indexes. The list is kept from one parse of a page to the next.
int fileIndex(const char *name) {
    for (size_t i = 0; i < P->files.size(); ++i)
        if (P->files[i] == name) return static_cast<int>(i);
    P->files.push_back(name);
    return static_cast<int>(P->files.size() - 1);
}

Place placeOf(size_t token) {
    const Token &t = P->tokens[token];
    return {shown(P->files[t.file]), t.line, t.column};
}

// The location carries no file, so the file is the one the library is reading now. Call this from
// a callback, while that is still the file the location belongs to.
Place placeAt(const ZqLocation *w) { return {shown(zqCurrentFileName()), w->first_line, w->first_column}; }

// The count of syntax findings is what onSyntaxError compares with mark to see whether an error
// has been explained already. A syntax finding pushed past this function would be missed there,
// and a general one would be added beside it.
void add(Finding f) {
    if (f.check == "syntax") ++P->syntaxFindings;
    P->findings->push_back(std::move(f));
}

// The result of the read is cached whether or not it succeeded, so a file that cannot be read is
// not tried again during this analysis.
const std::string &fileBytes(const std::string &path) {
    auto it = P->bytes.find(path);
    if (it != P->bytes.end()) return it->second;
    std::string b;
    readSource(*P->options, path, b);
    return P->bytes[path] = b;
}

// The map is searched by normal path, so a relative spelling finds the editor's text too. The
// pointer leads into the caller's map, and null means the file on disk counts.
const std::string *unsavedText(const std::string &path) {
    const std::map<std::string, std::string> *unsaved = P->options->unsaved;
    if (!unsaved || unsaved->empty()) return nullptr;
    auto it = unsaved->find(normalPath(path));
    return it != unsaved->end() ? &it->second : nullptr;
}

// The bytes of path from a line and column on.
std::string textAt(const std::string &path, int line, int column) {
    const std::string &b = fileBytes(path);
    auto known = P->lines.find(path);
    if (known == P->lines.end()) {
        std::vector<size_t> starts = {0};
        for (size_t at = b.find('\n'); at != std::string::npos; at = b.find('\n', at + 1)) starts.push_back(at + 1);
        known = P->lines.emplace(path, std::move(starts)).first;
    }
    const std::vector<size_t> &starts = known->second;
    // A line outside the file maps to its end and so gives an empty string. The column is not held
    // to its line: one past the line's end reads on into the next.
    size_t at = line >= 1 && static_cast<size_t>(line) <= starts.size() ? starts[static_cast<size_t>(line) - 1] : b.size();
    at += static_cast<size_t>(column > 0 ? column - 1 : 0);
    // At most 64 bytes are copied, since callers look at a character or a few words.
    return at < b.size() ? b.substr(at, 64) : std::string();
}

// --- the token observer: argument counts and command spans ---

void closeSpan(size_t s, size_t end) {
    Span &span = P->spans[s];
    span.end = end;
    // ARG_END has counted the arguments before the last; one still under way when the command ends
    // is added here. Two arguments with a single ARG_END between them give 1 + 1 = 2, while an
    // ARG_END right before the command end leaves inArg false and adds nothing.
    int given = span.args + (span.inArg ? 1 : 0);
    int code = P->tokens[span.keyword].code;
    const Keyword *k = keyword(code);
    // Both fields are set before the early return, for good commands too. onSyntaxError reads them
    // to learn whether the latest command end already has its count finding.
    P->lastCloseBad = false;
    P->lastClose = end;
    if (!k || (given >= k->minArgs && given <= k->maxArgs)) return;
    P->lastCloseBad = true;
    Finding f{placeOf(span.keyword), Severity::Error, "syntax", "", {}};
    if (code == F_SETARRAY || code == F_SETARRAYONCE) {
        // The index is counted as an argument in given, so the message takes it off; max keeps a
        // command without even an index from reporting -1.
        f.message = "'" + std::string(k->word) + "' takes 1 argument after the array index, " +
                    std::to_string(std::max(given - 1, 0)) + " given";
    } else {
        f.message = "'" + std::string(k->word) + "' " + takes(*k) + ", " + std::to_string(given) + " given";
    }
    if (code == F_REPEATINCL || code == F_REPEATEXCL)
        f.notes.push_back({f.at, "a repeat is written '<?repeat [ FROM TO ] BODY?>', each bracket '[' or ']'"});
    add(std::move(f));
}

bool isQuote(char c) { return c == '"' || c == '\'' || c == '`'; }

// A quote that "?>" ends along with its command is taken by the run without
// a word: the argument simply ends there. Quotes are followed through the
// tokens: one opens where an argument's first token starts with it or
// follows it directly (inside an index a quote is no quote, and follows no
// blank).
void trackQuotes(size_t index) {
    const Token &t = P->tokens[index];
    const std::string &file = P->files[t.file];
    std::string here = textAt(file, t.line, t.column);
    char first = here.empty() ? 0 : here[0];
    // A stack of open commands, marked 'c', and open quotes, marked by their character, each with
    // its place. What is on top decides how the next token is read.
    auto &q = P->quotes;
    if (isKeyword(t.code)) {
        q.push_back({'c', placeOf(index)});
    } else if (t.code == ARG_END) {
        // An argument end that starts with the open quote's own character is its closing quote.
        // Any other argument end leaves the stack alone.
        if (!q.empty() && q.back().first == first) q.pop_back();
    } else if (t.code == CMD_END) {
        if (!q.empty() && q.back().first != 'c') {
            // A command end token that itself starts with the quote character has closed the
            // quote, so there is no warning. In both cases the quote is popped here and the
            // command's own 'c' below; leaving either would shift the stack for the enclosing
            // command.
            if (q.back().first != first) {
                Finding f{placeOf(index), Severity::Warning, "syntax",
                          std::string("quote ") + q.back().first + " is not closed: '?>' ends it with the command", {}};
                f.notes.push_back({q.back().second, "the quote opens here"});
                add(std::move(f));
            }
            q.pop_back();
        }
        if (!q.empty()) q.pop_back();
    } else if (t.code == EOF_TAG) {
        q.clear();
    } else if (!q.empty() && q.back().first == 'c') {
        // Reached with a command on top, not a quote: inside an open quote the other quote
        // characters are plain text.
        if (isQuote(first)) {
            q.push_back({first, placeOf(index)});
        } else if (t.column > 1 && index > 0) {
            // "$var:x..." right after the quote: the quote has no token of its own.
            const Token &before = P->tokens[index - 1];
            bool argStarts = before.code == ARG_END || isKeyword(before.code);
            std::string prev = textAt(file, t.line, t.column - 1);
            // If the token before starts at that very column, the character belongs to it, for
            // instance as the closing quote of the previous argument, and opens nothing.
            bool ownToken = before.file == t.file && before.line == t.line && before.column == t.column - 1;
            if (argStarts && !ownToken && !prev.empty() && isQuote(prev[0]))
                q.push_back({prev[0], Place{shown(file), t.line, t.column - 1}});
        }
    }
}

// Called for each token as the library reads it. tokens and tokenSpan grow together and share
// indexes; tokenSpan stays kNone except at a keyword, where it names the span the keyword opens.
void onToken(int32_t code, const ZqLocation *where, const ZqValue *value) {
    Token t{code, fileIndex(zqCurrentFileName()), where->first_line, where->first_column, ""};
    // The text is read only for codes that carry one; for the others the value's text is not
    // looked at.
    if (carriesValue(code) && value->text) t.text = value->text;
    size_t index = P->tokens.size();
    P->tokens.push_back(t);
    P->tokenSpan.push_back(kNone);
    if (isKeyword(code)) {
        // A command nested in another is content of the outer one's current argument. This must
        // come before the new span is pushed onto open, or the new command would mark itself.
        if (!P->open.empty()) P->spans[P->open.back()].inArg = true;
        P->spans.push_back({index});
        P->tokenSpan[index] = P->spans.size() - 1;
        P->open.push_back(P->spans.size() - 1);
    } else if (isElement(code)) {
        if (!P->open.empty()) P->spans[P->open.back()].inArg = true;
    } else if (code == ARG_END) {
        if (!P->open.empty()) {
            P->spans[P->open.back()].args += 1;
            P->spans[P->open.back()].inArg = false;
        }
    } else if (code == CMD_END) {
        // A command end with nothing open is passed over; it has no span to close.
        if (!P->open.empty()) {
            size_t s = P->open.back();
            P->open.pop_back();
            closeSpan(s, index);
        }
    } else if (code == EOF_TAG) {
        // The file ended inside these commands; that is reported on its own.
        for (size_t s : P->open) P->spans[s].end = index;
        P->open.clear();
    }
    // Comes after the token is stored, since trackQuotes reads it and the one before it from
    // tokens.
    trackQuotes(index);
}

// --- the sink: syntax errors ---

// The innermost command whose tokens hold the token at index.
size_t spanAround(size_t index) {
    // Spans are added in the order of their keywords, so a nested command comes after the one
    // around it, and the first match from the back is the innermost. An end of kNone means the
    // command is still open and reaches any later token.
    for (size_t s = P->spans.size(); s-- > 0;) {
        const Span &span = P->spans[s];
        if (span.keyword <= index && (span.end == kNone || span.end >= index)) return s;
    }
    return kNone;
}

// Code 0 asks for a keyword of any command. The search runs from the newest token back, so when a
// file has been read twice in one parse, the later reading is found.
size_t tokenAt(const ZqLocation *where, int code) {
    int file = fileIndex(zqCurrentFileName());
    for (size_t i = P->tokens.size(); i-- > 0;) {
        const Token &t = P->tokens[i];
        if (t.file == file && t.line == where->first_line && t.column == where->first_column &&
            (code == 0 ? isKeyword(t.code) : t.code == code))
            return i;
    }
    return kNone;
}

// The cast matters: isalnum is undefined for a negative char, which a byte above 127 can be.
bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Moves at past the word, so calls in a row read one word after another. Where something other
// than a letter or digit follows the blanks, the word is empty.
std::string wordAt(const std::string &text, size_t &at) {
    while (at < text.size() && std::strchr(" \t\r\n", text[at])) ++at;
    size_t from = at;
    while (at < text.size() && std::isalnum(static_cast<unsigned char>(text[at]))) ++at;
    return text.substr(from, at - from);
}

void unknownCommand(const ZqLocation *where) {
    std::string text = textAt(zqCurrentFileName(), where->first_line, where->first_column);
    // Skips the "<?" that the location points at.
    size_t at = 2;
    std::string word = wordAt(text, at);
    std::string message;
    auto isOne = [](const std::string &w, const std::vector<std::string> &list) {
        return std::find(list.begin(), list.end(), w) != list.end();
    };
    if (word.empty()) {
        // The branches go from the particular to the general. Words whose second word is a real
        // word come first; 'repeat' and 'calc', followed by signs, have messages of their own;
        // one-word commands and unknown words are left for the end.
        message = "'<?' without a command word";
    } else if (!secondWords(word).empty() && isWordChar(secondWords(word)[0][0])) {
        // "if eq", "error found": a word of its own follows
        std::string next = wordAt(text, at);
        const std::vector<std::string> valid = secondWords(word);
        // Both words are right and the scanner still refused them, so what follows them must be at
        // fault: '<?if eq"a"' gets the message about the blank.
        if (isOne(next, valid)) {
            message = "'" + word + " " + next + "' needs a blank after it";
        } else {
            message = "unknown command '" + word + (next.empty() ? "" : " " + next) + "'";
            std::string best = didYouMean(next, valid);
            if (!best.empty()) message += "; did you mean '" + word + " " + best + "'?";
        }
    } else if (word == "setvariable" || word == "setvariableonce") {
        message = "'" + word + "' needs 'var:NAME' after it";
    } else if (word == "repeat") {
        message = "'repeat' needs '[' or ']' after it";
    } else if (word == "calc") {
        message = "'calc' needs one of the operators";
        for (const std::string &op : secondWords("calc")) message += " " + op;
        message += " after it";
    } else if (isOne(word, commandWords())) {
        message = "'" + word + "' needs a blank after it";
    } else {
        message = "unknown command '" + word + "'";
        std::string best = didYouMean(word, commandWords());
        if (!best.empty()) message += "; did you mean '" + best + "'?";
    }
    add({placeAt(where), Severity::Error, "syntax", message, {}});
}

// The source text at the location tells which construct was left open: a "<?--" or "<?xml" block,
// a quote, or else a command.
void endsInside(const ZqLocation *where) {
    std::string text = textAt(zqCurrentFileName(), where->first_line, where->first_column);
    Place at = placeAt(where);
    Finding f{at, Severity::Error, "syntax", "", {}};
    if (text.compare(0, 4, "<?--") == 0 || text.compare(0, 5, "<?xml") == 0) {
        f.message = "'" + text.substr(0, text[2] == '-' ? 4 : 5) + "' is not closed: the file ends inside it";
        f.notes.push_back({at, "every '<?' inside it needs a '?>' of its own"});
    } else if (!text.empty() && std::strchr("\"'`", text[0])) {
        f.message = std::string("quote ") + text[0] + " is not closed: the file ends inside it";
        // The last entry of open is the innermost command still open, the one the quote stands in.
        // The EOF_TAG token empties that list, so this has to run before it is handled.
        if (!P->open.empty())
            f.notes.push_back({placeOf(P->spans[P->open.back()].keyword),
                               "in the '" + keywordName(P->tokens[P->spans[P->open.back()].keyword].code) +
                                   "' command opened here"});
    } else {
        size_t k = tokenAt(where, 0);
        std::string name = k != kNone ? keywordName(P->tokens[k].code) : "command";
        f.message = "'" + name + "' is not closed: the file ends inside the command";
    }
    add(std::move(f));
}

// A run recovers from an error in a comparison, repeat, calc or set-array
// command at the next page text: whole commands after the broken one are
// dropped unseen. The finding that explains the error says so.
void noteSkipped(const ZqLocation *where) {
    size_t k = tokenAt(where, 0);
    size_t s = k != kNone ? P->tokenSpan[k] : kNone;
    // Without the broken command's end there is no telling where the skipped ones begin, and
    // without a finding there is nothing to attach the note to.
    if (s == kNone || P->spans[s].end == kNone || P->findings->empty()) return;
    if (P->findings->back().check != "syntax") return;
    // The newest token is left out, so a command whose keyword has only just been read is not
    // called skipped. One note, at the first command found, stands for them all.
    for (size_t i = P->spans[s].end + 1; i + 1 < P->tokens.size(); ++i) {
        if (!isKeyword(P->tokens[i].code)) continue;
        P->findings->back().notes.push_back(
            {placeOf(i), "this command and any others up to the next page text are skipped by the run"});
        return;
    }
}

// Errors come as a detection followed by kinds that tell how the parser recovered. mark holds the
// count of syntax findings from before the error: if the count has not grown by the time of
// recovery, nothing has explained the error and a general finding is added. The kinds that settle
// an error move mark up, so that the next one starts afresh.
void onSyntaxError(int32_t kind, int32_t keywordCode, const ZqLocation *where) {
    switch (kind) {
    case SYNTAX_DETECTED:
        // A command end can be the token the parser cannot take; its count
        // finding, made when it was read, explains the error.
        P->mark = P->syntaxFindings;
        // Say the count finding raised the total from 2 to 3 on the token just read. mark becomes
        // 3, then 2, and at recovery 3 against 2 shows the error as explained.
        if (P->lastCloseBad && P->lastClose + 1 == P->tokens.size()) P->mark -= 1;
        // The outermost open command is kept, for parseOne to name if the parse is abandoned. If
        // none is open, the last token may be the end of a command just closed, and spanAround
        // finds that one.
        P->detectedIn = P->open.empty() ? kNone : P->open.front();
        if (P->detectedIn == kNone && !P->tokens.empty()) P->detectedIn = spanAround(P->tokens.size() - 1);
        break;
    case SYNTAX_TOO_FEW:
        // A count finding made at this command's end already says that arguments are missing.
        if (!P->lastCloseBad) {
            add({placeAt(where), Severity::Error, "syntax",
                 "'" + keywordName(keywordCode) + "' lacks its last argument", {}});
        }
        break;
    case SYNTAX_TOO_MANY:
        if (P->syntaxFindings == P->mark) {
            // Here the location is that of the command's end; the span around it leads back to the
            // keyword, where the finding is placed.
            size_t end = tokenAt(where, CMD_END);
            size_t s = end != kNone ? spanAround(end) : kNone;
            Place at = s != kNone ? placeOf(P->spans[s].keyword) : placeAt(where);
            std::string name = s != kNone ? keywordName(P->tokens[P->spans[s].keyword].code) : "command";
            add({at, Severity::Error, "syntax", "syntax error in '" + name + "': the command is skipped", {}});
        }
        P->mark = P->syntaxFindings;
        break;
    case SYNTAX_TOO_FEW_IN:
        // An existing finding gets the note about skipped commands; the general finding below says
        // it in its own message. The order keeps the note from being added to the general one.
        if (P->syntaxFindings > P->mark) noteSkipped(where);
        if (P->syntaxFindings == P->mark) {
            add({placeAt(where), Severity::Error, "syntax",
                 "syntax error in '" + keywordName(keywordCode) +
                     "': the commands up to the next page text are skipped",
                 {}});
        }
        P->mark = P->syntaxFindings;
        break;
    case SYNTAX_UNKNOWN_CMD:
        unknownCommand(where);
        P->mark = P->syntaxFindings;
        break;
    case SYNTAX_MISSING_INDEX: {
        // The reference's token supplies the array's name and the span around it the command. If
        // either cannot be found, the name stays empty or the finding falls back to the reported
        // location.
        size_t ref = tokenAt(where, ARG_GETARRAY);
        size_t s = ref != kNone ? spanAround(ref) : kNone;
        Place at = s != kNone ? placeOf(P->spans[s].keyword) : placeAt(where);
        std::string name = ref != kNone ? P->tokens[ref].text : "";
        add({at, Severity::Error, "syntax", "'$var:" + name + "' has no index: the reference is dropped", {}});
        P->lastCloseBad = true; // an argument left empty by it is this finding's
        break;
    }
    case SYNTAX_ENDS_INSIDE:
        // Tells parseOne that the end of the file is reported, so it adds no second finding for
        // the abandoned parse.
        P->endedInside = true;
        endsInside(where);
        break;
    default:
        break;
    }
}

const ZqParseSeam kCheckSeam = {onCommand, onSyntaxError, onToken};

// The files on the include stack, outermost first.
std::vector<std::string> includeChain() {
    // For a deferred include, chainBase holds the files that led to it, which are not on the
    // library's stack. Putting them first lets the cycle and depth checks count from the page.
    std::vector<std::string> chain = P->chainBase;
    for (int32_t d = 0; inpr && d <= inpr->includeDepth; ++d)
        if (inpr->includes[d].fileName) chain.push_back(inpr->includes[d].fileName);
    return chain;
}

// A file only the editor has is its own.
std::string realPath(const std::string &path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : normalPath(path);
}

// top says whether the include is a command of the file itself and can join the running parse. The
// checks run in order: the file can be opened, it is a regular file, it is not in the chain
// already, and the chain has room.
void includeFile(const std::string &path, const Place &at, bool top) {
    // -2 stands for a text held by the editor, for which nothing is opened or closed here, and -1
    // for a failed open.
    int fd = unsavedText(path) ? -2 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        std::string why = errno == ENOENT ? "does not exist" : std::string("cannot be read: ") + std::strerror(errno);
        add({at, Severity::Error, "include", "include file '" + path + "' " + why, {}});
        return;
    }
    struct stat st;
    // A directory can be opened for reading as well, so a successful open does not settle it.
    bool regular = fd == -2 || (fstat(fd, &st) == 0 && S_ISREG(st.st_mode));
    if (fd >= 0) close(fd);
    if (!regular) {
        add({at, Severity::Error, "include", "include file '" + path + "' is no regular file", {}});
        return;
    }
    // Recorded before the cycle and depth checks, so an include refused by those is still among
    // the facts, while a missing file is not.
    P->facts->includes.push_back({P->page, path, at});
    std::vector<std::string> chain = includeChain();
    std::string real = realPath(path);
    for (size_t i = 0; i < chain.size(); ++i) {
        if (realPath(chain[i]) != real) continue;
        std::string cycle;
        // The cycle is shown from the repeated file on: with the chain a, b, c and an include of
        // b, the message reads "b -> c -> b".
        for (size_t j = i; j < chain.size(); ++j) cycle += chain[j] + " -> ";
        add({at, Severity::Error, "include", "include cycle: " + cycle + path, {}});
        return;
    }
    if (chain.size() >= static_cast<size_t>(kIncludeLevels)) {
        add({at, Severity::Error, "include",
             "include chain deeper than " + std::to_string(kIncludeLevels) + " levels: the run refuses to include '" +
                 path + "'",
             {}});
        return;
    }
    if (top) {
        doInclude(path.c_str());
        return;
    }
    Deferred d{path, chain};
    // One file reached twice through the same chain is parsed once. Through another chain it is
    // parsed again, because cycles and depth depend on the way to it.
    if (P->deferredSeen.insert({d.path, d.chain}).second) P->deferred.push_back(d);
}

// An unsaved text is handed to the scanner as a file in memory.
int openUnsaved(const std::string &text) {
    int fd = memfd_create("zqcheck", MFD_CLOEXEC);
    if (fd < 0) return -1;
    // After a short write the descriptor is closed and -1 returned, so a text cut off midway is
    // never parsed as if it were whole.
    if (zqio::writeAll(fd, text.data(), text.size()) != text.size()) {
        close(fd);
        return -1;
    }
    return fd;
}

// The editor's text goes before the file on disk, in the same order as in readSource; otherwise
// the positions of tokens would not fit the text that textAt shows. Only files that could be
// opened enter the facts.
int32_t openTemplate(ZQ_Interpreter *, const char *path) {
    const std::string *text = unsavedText(path);
    int fd = text ? openUnsaved(*text) : open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) P->facts->files.insert(path);
    return fd;
}
// These two take the place of the database: a query gets -1 and its outputs are left untouched,
// and there is no error text to fetch.
int32_t noQuery(ZQ_Interpreter *, int32_t, const char *, QueryRow **, int32_t *) { return -1; }
int32_t noError(ZQ_Interpreter *, const char **) { return 0; }

void parseOne(ZQ_Interpreter *interp, int nullFd, const std::string &path, bool page) {
    // These four refer to one another by index and are cleared together. The file names, cached
    // bytes and findings stay, as the page's later parses share them.
    P->tokens.clear();
    P->spans.clear();
    P->tokenSpan.clear();
    P->open.clear();
    P->mark = P->syntaxFindings;
    P->detectedIn = kNone;
    P->endedInside = false;
    int32_t result = zqCheckTemplate(interp, path.c_str(), nullFd, &kCheckSeam);
    if (result != 1 || P->endedInside) return;
    // The parse was abandoned.
    Place at = P->detectedIn != kNone ? placeOf(P->spans[P->detectedIn].keyword) : Place{shown(path), 1, 1};
    // Token 0 being the keyword means no other token came before the broken command, which is the
    // case of an error in the first command.
    bool first = P->detectedIn != kNone && P->spans[P->detectedIn].keyword == 0;
    std::string what = first ? std::string("a syntax error in the ") + (page ? "page's" : "file's") +
                                   " first command ends the run's parse: nothing after it is output or run"
                             : "the file ends while the run skips commands after a syntax error: its parse ends here";
    add({at, Severity::Error, "syntax", what, {}});
}

} // namespace analysis

using namespace analysis;

void analyzePage(const std::string &path, const AnalyzerOptions &options, std::vector<Finding> &findings,
                 Facts &facts) {
    // Lives on the stack for this one call and holds pointers to the caller's options, findings
    // and facts, which must outlast the call.
    Parse parse;
    parse.options = &options;
    parse.findings = &findings;
    parse.facts = &facts;
    parse.page = path;
    P = &parse;
    ZQ_Callbacks callbacks = {openTemplate, noQuery, noError};
    ZQ_Interpreter *interp = zqCreateForCheck(&callbacks);
    // Page text goes nowhere.
    int nullFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (interp && nullFd >= 0) {
        parseOne(interp, nullFd, path, true);
        size_t parses = 1;
        // The page is parse 1, so at most 9999 deferred files follow and the total stays at
        // kMaxParses. A deferred file can queue further ones, which are taken in the order they
        // were found.
        while (!parse.deferred.empty() && parses++ < kMaxParses) {
            Deferred d = parse.deferred.front();
            parse.deferred.pop_front();
            // Set before the parse, because includeChain reads it while the file is being parsed.
            parse.chainBase = d.chain;
            parseOne(interp, nullFd, d.path, false);
        }
    }
    if (nullFd >= 0) close(nullFd);
    if (interp) ZQ_Interpreter_Destroy(interp);
    P = nullptr;
}

// Works on the text of the path alone, so it also serves files that are not on disk, and unlike
// realPath it does not follow symbolic links. "/a/b/../c/./d" becomes "/a/c/d", and a ".." at the
// root is dropped.
std::string normalPath(const std::string &path) {
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        char buf[PATH_MAX];
        full = std::string(getcwd(buf, sizeof buf) ? buf : "") + "/" + path;
    }
    std::vector<std::string> steps;
    // The bound includes full.size(), and a missing slash counts as one at the end, so the last
    // step is taken like the others.
    for (size_t at = 0; at <= full.size();) {
        size_t slash = full.find('/', at);
        if (slash == std::string::npos) slash = full.size();
        std::string step = full.substr(at, slash - at);
        if (step == "..") {
            if (!steps.empty()) steps.pop_back();
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        at = slash + 1;
    }
    std::string out;
    for (const std::string &step : steps) out += "/" + step;
    return out.empty() ? "/" : out;
}

bool readSource(const AnalyzerOptions &options, const std::string &path, std::string &bytes) {
    if (options.unsaved && !options.unsaved->empty()) {
        auto it = options.unsaved->find(normalPath(path));
        if (it != options.unsaved->end()) {
            bytes = it->second;
            return true;
        }
    }
    return zqsite::readFile(path, bytes);
}

namespace {

// Optimal string alignment distance: edits, with swaps of neighbours.
size_t distance(const std::string &a, const std::string &b) {
    // d[i][j] is the distance between the first i characters of a and the first j of b; the first
    // row and column are pure insertions and deletions.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two neighbours in swapped order cost one edit on top of the distance before them, so
            // "fi" and "if" are 1 apart instead of 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

} // namespace

std::string didYouMean(const std::string &word, const std::vector<std::string> &candidates) {
    if (word.empty()) return "";
    // A third of the word's length may differ, but at least one edit: 1 for up to 5 characters, 2
    // from 6, 3 from 9.
    size_t limit = std::max<size_t>(1, word.size() / 3);
    std::string best;
    size_t bestDistance = limit + 1;
    for (const std::string &c : candidates) {
        if (c == word) continue;
        size_t d = distance(word, c);
        // Among equally near candidates the alphabetically first wins, so the suggestion does not
        // depend on the order of the list.
        if (d < bestDistance || (d == bestDistance && !best.empty() && c < best)) {
            best = c;
            bestDistance = d;
        }
    }
    return bestDistance <= limit ? best : "";
}

} // namespace zqcheck
