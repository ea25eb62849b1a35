// SPDX-License-Identifier: MIT
// The requests of zqcheck --lsp: what the site knows (texts, includes,
// variables, the commands) where the editor points.
#include "lsp_requests.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "source/commands.h"
#include "templates.h"

namespace zqcheck {
namespace lsp {

namespace {

// --- the commands, from the command table ---

// The words of a table row: "if" and "eq" of "if eq", "echo" and "".
std::pair<std::string, std::string> wordsOf(const CommandInfo &c) {
    // Splits at the first blank only: "if eq" gives {"if", "eq"}, and a word without a blank gets
    // an empty second half, which commandRows takes as the mark of a one-word command.
    std::string w = c.word;
    size_t blank = w.find(' ');
    if (blank == std::string::npos) return {w, ""};
    return {w.substr(0, blank), w.substr(blank + 1)};
}

// The rows a command written "<?first second" may be: those of the word
// first, else those whose left-out first word leaves first, else those
// that begin with first, narrowed to second where it names one of them.
std::vector<const CommandInfo *> commandRows(const std::string &first, const std::string &second) {
    std::vector<const CommandInfo *> exact, optional, led, narrowed;
    for (const CommandInfo &c : kCommandTable) {
        auto words = wordsOf(c);
        // The three branches exclude one another, so a row lands in at most one of exact, optional
        // and led.
        if (words.second.empty() && words.first == first) exact.push_back(&c);
        else if (c.leadOptional && words.second == first) optional.push_back(&c);
        else if (!words.second.empty() && words.first == first) led.push_back(&c);
        // Tested apart from the chain above, since a row that matches on both words is also in led
        // or optional; narrowed is a second, stricter selection and not a fourth class.
        if (!words.second.empty() && words.first == first && words.second == second) narrowed.push_back(&c);
    }
    // An exact one-word command wins whatever second holds, because there the second word is an
    // argument and not part of the command's name.
    if (!exact.empty()) return exact;
    if (!optional.empty()) return optional;
    // A second word that names no row does not empty the answer: with first "if" and an unknown
    // second, the rows that begin with "if" come back, so a half-written command still has help.
    return narrowed.empty() ? led : narrowed;
}

// The forms of rows, then their help, in Markdown.
std::string describe(const std::vector<const CommandInfo *> &rows) {
    std::string forms, help;
    for (const CommandInfo *c : rows) {
        forms += std::string(c->forms) + "\n";
        // Rows that share a help text show it once. The test is for a substring, so a help text
        // contained in an earlier one is dropped too, and an empty one adds nothing.
        if (help.find(c->help) == std::string::npos) help += std::string(help.empty() ? "" : "\n\n") + c->help;
    }
    // Each form was given its own newline above, which puts the closing fence on a line by itself.
    return "```\n" + forms + "```\n" + help;
}

// What completion inserts after "<?" for a form: its values as placeholders.
std::string snippetOf(const std::string &form) {
    // Takes the first line of the form without its leading "<?". The second argument of substr is
    // a length, hence the "- 2" on the newline's index. The form must have at least two
    // characters, or substr throws.
    std::string body = form.substr(2, form.find('\n') == std::string::npos ? std::string::npos : form.find('\n') - 2);
    // The closing "?>" is left out of what is inserted, where it ends the form's first line.
    if (body.size() >= 2 && body.compare(body.size() - 2, 2, "?>") == 0) body.erase(body.size() - 2);
    std::string out;
    int n = 0;
    for (size_t i = 0; i < body.size();) {
        // A run of capitals is a value to fill in and becomes a numbered tab stop: a form "<?echo
        // VALUE?>" is cut to "echo VALUE" and comes out as "echo ${1:VALUE}".
        if (body[i] >= 'A' && body[i] <= 'Z') {
            size_t j = i;
            while (j < body.size() && body[j] >= 'A' && body[j] <= 'Z') ++j;
            out += "${" + std::to_string(++n) + ":" + body.substr(i, j - i) + "}";
            i = j;
        } else {
            // These three characters have a meaning in the snippet syntax, so they are escaped to
            // be inserted as they stand.
            if (body[i] == '$' || body[i] == '}' || body[i] == '\\') out += '\\';
            out += body[i++];
        }
    }
    return out;
}

// --- what the cursor is on ---

struct Spot {
    enum Kind { Nothing, TextKey, Variable, Keyword, Include } kind = Nothing;
    std::string word; // the key, the variable ("x", or "x[" for an array), the command word or the path
    // Byte offsets into the whole text, not the line; to is one past the last byte.
    size_t from = 0, to = 0;
};

// Looks at the line of at alone and returns the first kind that matches, in the order text field,
// variable, command word, include. A "$var:NAME" inside an include's path is therefore a Variable.
// Without a match the spot is Nothing, with both offsets 0.
Spot spotAt(const std::string &text, size_t at) {
    size_t start = startOfLine(text, at);
    size_t end = lineEnd(text, start);
    std::string line = text.substr(start, end - start);
    size_t col = at - start;
    for (const zqsite::TextUse &u : zqsite::textFields(line)) {
        // The column counts from 1, and the 4 stands for the "{?" and "?}" around the key: a key
        // "ab" at column 3 covers the offsets 2 up to, not including, 8 of the line.
        size_t from = static_cast<size_t>(u.column - 1), to = from + u.key.size() + 4;
        if (col >= from && col < to) return {Spot::TextKey, u.key, start + from, start + to};
    }
    // "$var:NAME", and the "var:NAME" a setvariable names
    for (size_t v = line.find("var:"); v != std::string::npos; v = line.find("var:", v + 1)) {
        size_t from = v, to = v + 4;
        // With the "$" the spot starts one byte earlier, so that the cursor on the "$" counts as
        // well.
        if (v > 0 && line[v - 1] == '$') {
            from = v - 1;
        } else {
            // Without a "$", walks left over the blanks (w) and then over the word before them
            // (k). For "setvariable var:x", v is 12, w is 11 and k is 0.
            size_t w = v;
            while (w > 0 && (line[w - 1] == ' ' || line[w - 1] == '\t')) --w;
            size_t k = w;
            while (k > 0 && isWord(line[k - 1])) --k;
            std::string word = line.substr(k, w - k);
            // w == v means that no blank stands before "var:", so it is the tail of something
            // else; any other command before it does not name a variable either.
            if (w == v || (word != "setvariable" && word != "setvariableonce")) continue;
        }
        while (to < line.size() && isWord(line[to])) ++to;
        // The test is col > to, not >=, so a cursor right behind the name still points at it. A
        // "var:" with no name after it is passed over.
        if (col < from || col > to || to == v + 4) continue;
        std::string name = line.substr(v + 4, to - v - 4);
        // The bracket becomes part of the name, because the facts and the declared fields are
        // looked up under "x[" for an array and "x" for a plain variable. The spot's end stays
        // before the bracket.
        if (to < line.size() && line[to] == '[') name += "[";
        return {Spot::Variable, name, start + from, start + to};
    }
    // A command word: the word under the cursor, after "<?" or after the
    // "if", "calc" or "error" that follows one. The spot's word is the
    // command's words, as far as they are written.
    size_t from = col, to = col;
    while (from > 0 && isWord(line[from - 1])) --from;
    while (to < line.size() && isWord(line[to])) ++to;
    // Steps back over blanks from p; the result is the index just behind the last character that
    // is no blank, or 0.
    auto before = [&line](size_t p) {
        while (p > 0 && (line[p - 1] == ' ' || line[p - 1] == '\t')) --p;
        return p;
    };
    auto opens = [&line](size_t p) { return p >= 2 && line.compare(p - 2, 2, "<?") == 0; };
    if (from < to) {
        std::string word = line.substr(from, to - from);
        size_t b = before(from);
        if (opens(b)) {
            size_t n = to;
            while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
            // The second word ends at a blank or at a "?", so that a closing "?>" written right
            // behind it is not taken in.
            size_t e = n;
            while (e < line.size() && !std::strchr(" \t?", line[e])) ++e;
            std::string next = line.substr(n, e - n);
            // Quotes are stripped so that a quoted second word compares equal to the bare words of
            // the table.
            next.erase(std::remove_if(next.begin(), next.end(), [](char c) { return std::strchr("\"'`", c); }),
                       next.end());
            // The blank is put in even when next is empty, since hover splits the word there. The
            // range covers only the word under the cursor, not the second one.
            if (!commandRows(word, next).empty()) return {Spot::Keyword, word + " " + next, start + from, start + to};
        }
        size_t pe = b;
        while (pe > 0 && isWord(line[pe - 1])) --pe;
        std::string prev = line.substr(pe, b - pe);
        if (pe < b && opens(before(pe)) && !commandRows(prev, word).empty())
            return {Spot::Keyword, prev + " " + word, start + from, start + to};
    }
    // An include's literal path.
    for (size_t c = line.rfind("<?", col); c != std::string::npos; c = c ? line.rfind("<?", c - 1) : std::string::npos) {
        size_t p = c + 2;
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
        // A blank must follow "include", which keeps a longer word that merely begins with it from
        // matching. Other commands are skipped and the search goes on to the left.
        if (line.compare(p, 7, "include") != 0 || p + 7 >= line.size() || !std::strchr(" \t", line[p + 7])) {
            if (c == 0) break;
            continue;
        }
        p += 7;
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
        // 0 stands for a path without quotes, which then ends at a blank instead of at the
        // matching quote.
        char quote = p < line.size() && std::strchr("\"'`", line[p]) ? line[p] : 0;
        size_t q = quote ? p + 1 : p, e = q;
        // A "?>" ends the path in both cases, so a quote left open does not run into the text
        // behind the command.
        while (e < line.size() && (quote ? line[e] != quote : !std::strchr(" \t", line[e])) &&
               line.compare(e, 2, "?>") != 0)
            ++e;
        // The cursor may be on either quote, but the range holds the path alone. In <?include
        // "a/b.inc"?>, p is 10, q is 11 and e is 18, so columns 10 to 18 count. An empty path
        // gives no spot, and definition relies on that when it reads the first character.
        if (col >= p && col <= e && e > q) return {Spot::Include, line.substr(q, e - q), start + q, start + e};
        // The nearest include to the left decides; when the cursor is not on its path, those
        // further left are not tried.
        break;
    }
    return Spot();
}

} // namespace

// --- the requests ---

Reply fail(int code, const std::string &message) { return {nullptr, code, message}; }
// Leaves error at 0, while the replies made by fail carry one of the protocol's codes and a null
// result.
Reply ok(json result) { return {std::move(result), 0, ""}; }

// The pointer leads into s.documents and stays owned by it, so it must not be kept beyond the
// removal of that document. A request without a URI and one for a document that is not open both
// give null.
const Document *documentOf(const Server &s, const json &params) {
    std::string uri;
    if (!text(path(params, {"textDocument", "uri"}), uri)) return nullptr;
    auto it = s.documents.find(uri);
    return it == s.documents.end() ? nullptr : &it->second;
}

namespace {

// The offset a request points at; npos past the end.
bool pointedAt(const Server &s, const json &params, const Document *&doc, size_t &at, Reply &bad) {
    // A document that is not open is no failure here: the function still returns true, with doc
    // null and at npos, so callers have to test both. Only a malformed position fills bad and
    // returns false.
    doc = documentOf(s, params);
    long long line, character;
    if (!number(path(params, {"position", "line"}), line) ||
        !number(path(params, {"position", "character"}), character)) {
        bad = fail(kInvalidParams, "a position needs a line and a character");
        return false;
    }
    at = doc ? offsetOf(doc->text, line, character) : std::string::npos;
    return true;
}

// What a hover or a definition points at; false with the reply to give
// where that is nothing (no document, past its end) or the request is bad.
bool spotPointedAt(const Server &s, const json &params, const Document *&doc, Spot &spot, Reply &reply) {
    size_t at;
    if (!pointedAt(s, params, doc, at, reply)) return false;
    if (!doc || at == std::string::npos) {
        reply = ok(nullptr);
        return false;
    }
    spot = spotAt(doc->text, at);
    return true;
}

// Brings the document's site up to date before a request reads its facts. Null when no site is
// registered under the document's root; otherwise a pointer to the entry in s.sites.
Site *fresh(Server &s, const Document &doc) {
    auto it = s.sites.find(doc.root);
    if (it == s.sites.end()) return nullptr;
    if (it->second.dirty) {
        // The analysis clears the dirty mark, after which checkDirty passes this site over. Its
        // open documents must therefore be published here, or the editor would keep showing the
        // old findings.
        analyzeSite(s, it->second);
        for (const auto &d : s.documents)
            if (d.second.root == doc.root) publish(s, d.second);
    }
    return &it->second;
}

// text has to be the one in which spot was found, since the spot's byte offsets are turned into
// protocol positions with it.
json markdown(const std::string &value, const std::string &text, const Spot &spot) {
    return {{"contents", {{"kind", "markdown"}, {"value", value}}}, {"range", range(text, spot.from, spot.to)}};
}

// A text for a table cell: one line, its pipes escaped.
std::string cell(const std::string &t) {
    // A line break becomes a backslash and an "n", and a carriage return is dropped, because a
    // real break would end the table row. An empty text becomes one blank.
    std::string out;
    for (char c : t) {
        if (c == '\n') out += "\\n";
        else if (c == '|') out += "\\|";
        else if (c != '\r') out += c;
    }
    return out.empty() ? " " : out;
}

std::string place(const Site &site, const Place &at) {
    return inSite(site, fileOf(site, at.file)) + ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
}

} // namespace

// A command word is answered from the command table alone; keys and variables need the site's
// analysis and go through fresh. An include has no hover and gets null.
Reply hover(Server &s, const json &params) {
    const Document *doc;
    Spot spot;
    Reply reply;
    if (!spotPointedAt(s, params, doc, spot, reply)) return reply;
    if (spot.kind == Spot::Keyword) {
        size_t blank = spot.word.find(' ');
        return ok(markdown(describe(commandRows(spot.word.substr(0, blank), spot.word.substr(blank + 1))), doc->text,
                           spot));
    }
    if (spot.kind != Spot::TextKey && spot.kind != Spot::Variable) return ok(nullptr);
    Site *site = fresh(s, *doc);
    if (!site) return ok(nullptr);
    std::string value;
    if (spot.kind == Spot::TextKey) {
        std::string rows;
        std::vector<std::string> lacking;
        for (const TextDb &db : site->languages) {
            auto e = db.keys.find(spot.word);
            // A language without the key gives no row but is named under "Missing from:". The
            // fallback below is only ever shown when it has the key.
            if (e == db.keys.end()) lacking.push_back(db.language);
            else rows += "| " + db.language + " | " + cell(e->second.text) + " |\n";
        }
        if (site->hasFallback) {
            auto e = site->fallback.keys.find(spot.word);
            if (e != site->fallback.keys.end()) rows += "| fallback | " + cell(e->second.text) + " |\n";
        }
        value = "`{?" + spot.word + "?}`\n";
        if (!rows.empty()) value += "\n| language | text |\n|---|---|\n" + rows;
        if (!lacking.empty()) {
            value += "\nMissing from:";
            for (const std::string &l : lacking) value += " " + l;
            value += "\n";
        }
        if (site->languages.empty()) value += "\nThe site has no texts.\n";
        return ok(markdown(value, doc->text, spot));
    }
    std::string shown = shownName(spot.word, ReadKind::Value);
    value = "`" + shown + "`\n\n";
    // The facts are joined from all pages, so a template that several pages include reports the
    // same place once for each of them; sorting and unique leave one.
    std::vector<std::string> sets;
    for (const VarSet &v : site->facts.sets)
        if (v.name == spot.word) sets.push_back(place(*site, v.at));
    std::sort(sets.begin(), sets.end());
    sets.erase(std::unique(sets.begin(), sets.end()), sets.end());
    // Looked up with count first, because the [] below would otherwise be able to insert an
    // undeclared field into the configuration.
    bool request = site->config.fields.count(spot.word) != 0;
    if (spot.word == "lang") value += "Set by the host from the request: the language of the page.\n";
    if (request) {
        value += "A request field declared in " + inSite(*site, site->config.file) +
                 (site->config.fields[spot.word].range ? ", with an index range" : "") +
                 ": the request sets it, and it hides a template variable of the same name.\n";
    }
    if (!sets.empty()) {
        value += std::string(request ? "\n" : "") + "Set by the templates at:\n";
        // At most 20 places are listed: with 23 there are 20 lines and then "and 3 more".
        for (size_t i = 0; i < sets.size() && i < 20; ++i) value += "- " + sets[i] + "\n";
        if (sets.size() > 20) value += "- and " + std::to_string(sets.size() - 20) + " more\n";
    }
    if (sets.empty() && !request && spot.word != "lang")
        value += "Set by no template and no declared request field.\n";
    return ok(markdown(value, doc->text, spot));
}

namespace {

// line counts from 0, as the protocol does, so callers subtract 1 from the checker's lines. The
// range is empty and only puts the cursor at the line's start.
json location(const std::string &file, long long line) {
    json at = {{"line", line}, {"character", 0}};
    return {{"uri", pathToUri(file)}, {"range", {{"start", at}, {"end", at}}}};
}

} // namespace

// An include is resolved from its path alone, without an analysis. A key leads to its entry in
// each language that has one, a variable to the lines that set it, so both may give several
// places.
Reply definition(Server &s, const json &params) {
    const Document *doc;
    Spot spot;
    Reply reply;
    if (!spotPointedAt(s, params, doc, spot, reply)) return reply;
    if (spot.kind == Spot::Include) {
        // A path with a "$" in it is not literal and names no one file to open.
        if (spot.word.find('$') != std::string::npos) return ok(nullptr);
        // A relative path is taken from the site's root, not from the folder of the including
        // file: with the root /srv/site, "www/a.inc" leads to /srv/site/www/a.inc.
        std::string file = normalPath(spot.word[0] == '/' ? spot.word : doc->root + "/" + spot.word);
        // A file that is open in the editor but not yet on disk counts too. Documents are keyed by
        // URI, hence the conversion.
        if (!isFile(file) && !s.documents.count(pathToUri(file))) return ok(nullptr);
        return ok(location(file, 0));
    }
    if (spot.kind != Spot::TextKey && spot.kind != Spot::Variable) return ok(nullptr);
    Site *site = fresh(s, *doc);
    if (!site) return ok(nullptr);
    json list = json::array();
    if (spot.kind == Spot::TextKey) {
        for (const TextDb &db : site->languages) {
            auto e = db.keys.find(spot.word);
            if (e != db.keys.end() && e->second.line > 0)
                list.push_back(location(db.file, static_cast<long long>(e->second.line) - 1));
        }
    } else {
        // One entry per file and line: pages that share a template repeat its facts, and two
        // settings on one line would give the same location, which holds no column.
        std::set<std::pair<std::string, int>> seen;
        for (const VarSet &v : site->facts.sets) {
            if (v.name != spot.word || !seen.insert({fileOf(*site, v.at.file), v.at.line}).second) continue;
            json loc = location(fileOf(*site, v.at.file), v.at.line - 1);
            list.push_back(loc);
        }
    }
    if (list.empty()) return ok(nullptr);
    return ok(list);
}

// The text left of the cursor decides among three cases, tried in turn: after "$var:", inside "{?"
// and after "<?". Elsewhere, and where there is no document, the list is empty and not an error.
Reply completion(Server &s, const json &params) {
    const Document *doc;
    size_t at;
    Reply bad;
    if (!pointedAt(s, params, doc, at, bad)) return bad;
    json items = json::array();
    if (!doc || at == std::string::npos) return ok(items);
    const std::string &t = doc->text;
    size_t start = startOfLine(t, at);
    // Walks back over key characters for the "{?" case; the walk to w below does the same with
    // word characters for the other two.
    size_t from = at;
    while (from > start && isKeyChar(t[from - 1])) --from;
    // Replaces the text from wordFrom to the cursor, so what is already typed is not doubled; what
    // stands right of the cursor is kept.
    auto edit = [&](size_t wordFrom, const std::string &newText) {
        return json{{"range", range(t, wordFrom, at)}, {"newText", newText}};
    };
    // after "$var:"
    size_t w = at;
    while (w > start && isWord(t[w - 1])) --w;
    // The length test comes first: w - 5 is unsigned and would wrap near the start of the text,
    // and the five characters must lie on this line.
    if (w >= start + 5 && t.compare(w - 5, 5, "$var:") == 0) {
        Site *site = fresh(s, *doc);
        // "lang" is offered even without a site. The set merges a name that is both set by
        // templates and declared as a field, while "x" and "x[" remain two entries.
        std::set<std::string> names = {"lang"};
        if (site) {
            for (const VarSet &v : site->facts.sets) names.insert(v.name);
            for (const auto &f : site->config.fields) names.insert(f.first);
        }
        for (const std::string &n : names) {
            // "x[" is shown as "x[]" but inserts and filters as "x", which leaves the index to the
            // user.
            bool array = !n.empty() && n.back() == '[';
            std::string name = array ? n.substr(0, n.size() - 1) : n;
            if (name.empty()) continue;
            // A declared field is looked up first, in keeping with hover, where a request field
            // hides a template variable of the same name.
            std::string detail = site && site->config.fields.count(n) ? "request field" : n == "lang" ? "set by the host"
                                                                                             : "template variable";
            items.push_back({{"label", name + (array ? "[]" : "")},
                             {"kind", 6},
                             {"detail", detail + (array ? ", array" : "")},
                             {"filterText", name},
                             {"textEdit", edit(w, name)}});
        }
        return ok(items);
    }
    // inside "{?"
    if (from >= start + 2 && t.compare(from - 2, 2, "{?") == 0) {
        Site *site = fresh(s, *doc);
        std::map<std::string, std::string> keys; // key and its English (or first language's) text
        if (site) {
            for (const TextDb &db : site->languages)
                for (const auto &k : db.keys)
                    if (!keys.count(k.first) || db.language == "en") keys[k.first] = k.second.text;
            // emplace leaves existing keys alone, so the fallback only adds those that no language
            // has.
            if (site->hasFallback)
                for (const auto &k : site->fallback.keys) keys.emplace(k.first, k.second.text);
        }
        // When "?}" already stands right behind the cursor, it is not inserted a second time.
        bool closed = t.compare(at, 2, "?}") == 0;
        for (const auto &k : keys)
            items.push_back({{"label", k.first},
                             {"kind", 21},
                             {"detail", k.second},
                             {"textEdit", edit(from, k.first + (closed ? "" : "?}"))}});
        return ok(items);
    }
    // after "<?"
    size_t b = w;
    while (b > start && (t[b - 1] == ' ' || t[b - 1] == '\t')) --b;
    // b lies before the blanks and w behind them, so "<? ec" is completed as "<?ec" is, and the
    // edit from w keeps the blanks.
    if (b >= start + 2 && t.compare(b - 2, 2, "<?") == 0) {
        // One item per command word, with the forms of its rows.
        for (const CommandInfo &c : kCommandTable) {
            // Several rows may have the same word. The first one makes the item and gives its
            // detail and snippet; the later ones are skipped here and appear only in the
            // documentation.
            bool seen = false;
            for (const json &i : items) seen = seen || i["label"] == c.word;
            if (seen) continue;
            std::vector<const CommandInfo *> rows;
            for (const CommandInfo &r : kCommandTable)
                if (std::strcmp(r.word, c.word) == 0) rows.push_back(&r);
            std::string form = c.forms;
            // insertTextFormat 2 declares the new text a snippet; without it the placeholders from
            // snippetOf would be inserted literally.
            items.push_back({{"label", c.word},
                             {"kind", 14},
                             {"detail", form.substr(0, form.find('\n'))},
                             {"documentation", {{"kind", "markdown"}, {"value", describe(rows)}}},
                             {"insertTextFormat", 2},
                             {"textEdit", edit(w, snippetOf(form))}});
        }
    }
    return ok(items);
}

// A did-you-mean of a finding, as an edit of the word it names.
Reply codeActions(Server &s, const json &params) {
    // Works from the diagnostics that the client sends back, not from the site's findings. One
    // that lacks a field or does not fit is skipped, and the others still get their action.
    json actions = json::array();
    const Document *doc = documentOf(s, params);
    const json *diagnostics = path(params, {"context", "diagnostics"});
    if (!doc || !diagnostics || !diagnostics->is_array()) return ok(actions);
    for (const json &d : *diagnostics) {
        std::string message, source;
        long long line, character;
        if (!text(member(d, "message"), message) || !number(path(d, {"range", "start", "line"}), line) ||
            !number(path(d, {"range", "start", "character"}), character))
            continue;
        // A diagnostic without a source is accepted; one that names another tool is not.
        if (text(member(d, "source"), source) && source != "zqcheck") continue;
        size_t mean = message.find("did you mean '");
        size_t q1 = message.find('\'');
        // The wrong word is the first quoted one and has to open before the suggestion; otherwise
        // the suggestion itself would be taken for it.
        if (mean == std::string::npos || q1 == std::string::npos || q1 >= mean) continue;
        size_t q2 = message.find('\'', q1 + 1);
        // 14 is the length of "did you mean '". In "unknown key 'colr', did you mean 'color'?", q1
        // is 12, q2 17, mean 20, m1 34 and m2 39, which gives "colr" and "color".
        size_t m1 = mean + 14, m2 = message.find('\'', m1);
        if (q2 == std::string::npos || m2 == std::string::npos) continue;
        std::string wrong = message.substr(q1 + 1, q2 - q1 - 1), right = message.substr(m1, m2 - m1);
        size_t from = offsetOf(doc->text, line, character);
        if (from == std::string::npos) continue;
        // The finding may start before the word it names, so the word is searched from there on. A
        // match beyond the line's end is refused, as it would change another occurrence.
        size_t found = doc->text.find(wrong, from);
        if (found == std::string::npos || found > lineEnd(doc->text, from)) continue;
        json edit = {{"range", range(doc->text, found, found + wrong.size())}, {"newText", right}};
        // json::array is spelled out because the library reads a bare brace list as an object when
        // its elements look like pairs; the list around the URI is meant to become such an object.
        actions.push_back({{"title", "Change to '" + right + "'"},
                           {"kind", "quickfix"},
                           {"diagnostics", json::array({d})},
                           {"isPreferred", true},
                           {"edit", {{"changes", {{doc->uri, json::array({edit})}}}}}});
    }
    return ok(actions);
}

Reply initialize(Server &s, const json &params) {
    s.initialized = true;
    std::string uri;
    // The sources are tried in order: workspaceFolders, then rootUri, then rootPath, the later
    // ones only while no folder has been found. URIs that name no local file are passed over.
    if (const json *folders = member(params, "workspaceFolders"); folders && folders->is_array()) {
        for (const json &f : *folders)
            if (text(member(f, "uri"), uri) && !uriToPath(uri).empty()) s.folders.push_back(uriToPath(uri));
    }
    std::string rootPath;
    if (s.folders.empty() && text(member(params, "rootUri"), uri) && !uriToPath(uri).empty())
        s.folders.push_back(uriToPath(uri));
    else if (s.folders.empty() && text(member(params, "rootPath"), rootPath) && !rootPath.empty() &&
             rootPath[0] == '/')
        s.folders.push_back(normalPath(rootPath));
    // Files changed outside the editor come from the client's watchers,
    // registered once it is initialized.
    const json *watch = path(params, {"capabilities", "workspace", "didChangeWatchedFiles", "dynamicRegistration"});
    // The type is checked before get<bool>, which throws on a value of another type.
    s.watchFiles = watch && watch->is_boolean() && watch->get<bool>();
    // The UTF-16 positions are what offsetOf and range work with. The trigger characters match
    // completion's cases: "?" ends "{?" and "<?", ":" ends "$var:".
    json capabilities = {
        {"positionEncoding", "utf-16"},
        {"textDocumentSync", {{"openClose", true}, {"change", 2}, {"save", {{"includeText", false}}}}},
        {"hoverProvider", true},
        {"definitionProvider", true},
        {"completionProvider", {{"triggerCharacters", {"?", ":"}}}},
        {"codeActionProvider", {{"codeActionKinds", {"quickfix"}}}},
    };
    return ok({{"capabilities", capabilities}, {"serverInfo", {{"name", "zqcheck"}}}});
}

} // namespace lsp
} // namespace zqcheck
