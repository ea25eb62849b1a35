// SPDX-License-Identifier: MIT
// The protocol's plumbing for zqcheck --lsp: JSON read without exceptions,
// the Content-Length framing, positions in UTF-16 units and file URIs.
#include "lsp_protocol.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "analyzer.h"
#include "codec.h"
#include "io.h"

namespace zqcheck {
namespace lsp {

// --- reading JSON without exceptions ---

const json *member(const json &j, const char *key) {
    // Null for a value that is no object as well as for a missing key, so callers need not check
    // the shape first. The pointer leads into j and is good only while j lives unchanged.
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

// Walks one key at a time and stops at the first that is missing. No keys give j itself.
const json *path(const json &j, std::initializer_list<const char *> keys) {
    const json *at = &j;
    for (const char *k : keys)
        if (!(at = member(*at, k))) return nullptr;
    return at;
}

// Takes the null of member or path as a failure, and leaves out as it was, so a default set by the
// caller stands.
bool text(const json *j, std::string &out) {
    if (!j || !j->is_string()) return false;
    out = j->get_ref<const std::string &>();
    return true;
}

// A number written with a fraction, even 3.0, is refused, and out keeps its value.
bool number(const json *j, long long &out) {
    if (!j || !j->is_number_integer()) return false;
    out = j->get<long long>();
    return true;
}

// Document text may hold bytes that are not UTF-8; they are replaced, where the default handler
// would throw.
static std::string dump(const json &j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// --- the transport: Content-Length framing on two descriptors ---

// Reads what there is; with block, waits for something. False at the end.
bool fill(Transport &t, bool block) {
    if (t.ended) return false;
    if (!block) {
        pollfd p{t.in, POLLIN, 0};
        // Nothing waiting is not the end of input, so this is true as well; the caller has to
        // compare the buffer and skip to see whether anything came.
        if (poll(&p, 1, 0) <= 0) return true;
    }
    char chunk[65536];
    ssize_t n = read(t.in, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) {
        t.ended = true;
        return false;
    }
    // The rest of a body that take refused goes first: with skip at 100 and 150 bytes read, 100
    // are dropped and 50 reach the buffer.
    size_t got = static_cast<size_t>(n), dropped = std::min(got, t.skip);
    t.skip -= dropped;
    t.buffer.append(chunk + dropped, got - dropped);
    return true;
}

// One message's body from the buffer; Bad for a header that is not one (it
// is dropped, so that the next message can still be read).
Take take(Transport &t, std::string &body, std::string &why) {
    // While skip is not 0 the buffer is empty, since take sets skip only after using up the
    // buffer, and fill appends nothing until skip is down to 0.
    if (t.skip) return Take::None;
    size_t end = t.buffer.find("\r\n\r\n");
    if (end == std::string::npos) {
        // An unfinished header may still be on its way. Past the limit the whole buffer goes, so
        // that input without a blank line cannot make it grow forever.
        if (t.buffer.size() <= kMaxHeader) return Take::None;
        t.buffer.clear();
        why = "a header longer than " + std::to_string(kMaxHeader) + " bytes";
        return Take::Bad;
    }
    std::string header = t.buffer.substr(0, end);
    // -1 means no Content-Length seen, -2 one that is no number. If the field is repeated, the
    // last one counts.
    long long length = -1;
    for (size_t at = 0; at <= header.size();) {
        size_t eol = header.find("\r\n", at);
        // The last line has no break, as the header was cut before it; at then lands past the size
        // and ends the loop.
        if (eol == std::string::npos) eol = header.size();
        std::string line = header.substr(at, eol - at);
        at = eol + 2;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        // Header names are matched without regard to case.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (name != "content-length") continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        // At most 12 digits get through, so std::stoll can neither fail nor overflow.
        if (value.empty() || value.size() > 12 || value.find_first_not_of("0123456789") != std::string::npos) {
            length = -2;
        } else {
            length = std::stoll(value);
        }
    }
    if (length < 0) {
        // Without a length nobody knows where the body ends, so only the header and its blank line
        // are dropped.
        t.buffer.erase(0, end + 4);
        why = length == -1 ? "a message without a Content-Length" : "a Content-Length that is no number";
        return Take::Bad;
    }
    size_t size = static_cast<size_t>(length);
    if (size > kMaxMessage) {
        t.buffer.erase(0, end + 4);
        // Drops what has arrived of the body and leaves the remainder to fill: if 300 bytes are
        // here, skip becomes size - 300.
        size_t dropped = std::min(size, t.buffer.size());
        t.buffer.erase(0, dropped);
        t.skip = size - dropped;
        why = "a message longer than " + std::to_string(kMaxMessage) + " bytes";
        return Take::Bad;
    }
    // Nothing is consumed until the body is complete; the next call parses the same header again.
    if (t.buffer.size() < end + 4 + size) return Take::None;
    body = t.buffer.substr(end + 4, size);
    t.buffer.erase(0, end + 4 + size);
    return Take::Message;
}

void send(Transport &t, const json &message) {
    std::string body = dump(message);
    // The length counts the bytes of the dumped text, after any replacement, not its characters.
    std::string all = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // A client that is gone is told nothing; its end of input ends the loop.
    zqio::writeAll(t.out, all.data(), all.size());
}

// --- positions: the protocol counts UTF-16 units, the checker bytes ---

namespace {

// The length of the line break at at ("\r\n", "\n" or a lone "\r"), 0 for none.
size_t breakAt(const std::string &s, size_t at) {
    if (at >= s.size()) return 0;
    if (s[at] == '\n') return 1;
    if (s[at] != '\r') return 0;
    return at + 1 < s.size() && s[at + 1] == '\n' ? 2 : 1;
}

// UTF-16 units of the bytes from..to.
long long units(const std::string &s, size_t from, size_t to) {
    long long n = 0;
    for (size_t i = from; i < to && i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // A continuation byte belongs to a character already counted. A lead byte from 0xF0 starts
        // a character beyond U+FFFF, which takes two UTF-16 units: one ASCII letter and one such
        // character are 5 bytes but 3 units.
        if ((c & 0xC0) == 0x80) continue;
        n += c >= 0xF0 ? 2 : 1;
    }
    return n;
}

} // namespace

size_t lineStart(const std::string &s, long long line) {
    bool cr = s.find('\r') != std::string::npos;
    size_t at = 0;
    for (long long l = 0; l < line; ++l) {
        at = cr ? lineEnd(s, at) : s.find('\n', at);
        if (at == std::string::npos || at == s.size()) return std::string::npos;
        at += breakAt(s, at);
    }
    return at;
}

size_t lineEnd(const std::string &s, size_t start) {
    size_t end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    // Looks for a "\r" only before the "\n" found, so the earlier of the two ends the line. The
    // result is the offset of the break itself, or the size of the text.
    const void *cr = start < end ? std::memchr(s.data() + start, '\r', end - start) : nullptr;
    return cr ? static_cast<size_t>(static_cast<const char *>(cr) - s.data()) : end;
}

// npos for a line that is not there; a character past the end of the line gives the line's end.
// The offset never falls inside a character: a position between the two units of a pair moves on
// to the byte after it.
size_t offsetOf(const std::string &s, long long line, long long character) {
    if (line < 0) return std::string::npos;
    size_t start = lineStart(s, line), end;
    if (start == std::string::npos) return start;
    end = lineEnd(s, start);
    size_t at = start;
    for (long long n = 0; at < end && n < character;) {
        unsigned char c = static_cast<unsigned char>(s[at]);
        n += c >= 0xF0 ? 2 : 1;
        ++at;
        while (at < end && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
    }
    return at;
}

size_t startOfLine(const std::string &s, size_t offset) {
    // A "\n" whose "\r" is before it is no line of its own.
    offset = std::min(offset, s.size());
    if (offset > 0 && offset < s.size() && s[offset] == '\n' && s[offset - 1] == '\r') --offset;
    if (offset == 0) return 0;
    // The search starts before offset because a break at offset ends the line it is on. In
    // "ab\r\n", offset 3 has become 2, and the line starts at 0.
    size_t nl = s.find_last_of("\r\n", offset - 1);
    return nl == std::string::npos ? 0 : nl + 1;
}

json position(const std::string &s, size_t offset) {
    offset = std::min(offset, s.size());
    size_t start = startOfLine(s, offset);
    long long line = std::count(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(start), '\n');
    for (size_t r = s.find('\r'); r != std::string::npos && r < start; r = s.find('\r', r + 1))
        if (breakAt(s, r) == 1) ++line;
    return {{"line", line}, {"character", units(s, start, offset)}};
}

json range(const std::string &s, size_t from, size_t to) {
    return {{"start", position(s, from)}, {"end", position(s, to)}};
}

// The cast matters: std::isalnum is undefined for a negative char. An underscore is no word
// character here, only a key character.
bool isWord(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool isKeyChar(char c) { return isWord(c) || c == ':' || c == '.' || c == '_'; }

// What a finding at offset covers: the command's word, the variable, the
// text field, or one character.
size_t extent(const std::string &s, size_t at) {
    // The result is an end offset, not a length; at must not lie beyond the end of s, or compare
    // throws.
    size_t end = lineEnd(s, at), to = at;
    if (s.compare(at, 2, "<?") == 0) {
        to = at + 2;
        while (to < end && (s[to] == ' ' || s[to] == '\t')) ++to;
        while (to < end && isWord(s[to])) ++to;
    } else if (s.compare(at, 2, "{?") == 0) {
        // A field that is not closed on its own line covers just its "{?".
        size_t close = s.find("?}", at + 2);
        to = close != std::string::npos && close < end ? close + 2 : at + 2;
    } else if (s.compare(at, 5, "$var:") == 0) {
        to = at + 5;
        while (to < end && isWord(s[to])) ++to;
    } else if (s[at] == '$' || isWord(s[at])) {
        to = at + 1;
        while (to < end && isWord(s[to])) ++to;
    } else {
        to = at + 1;
        while (to < end && (static_cast<unsigned char>(s[to]) & 0xC0) == 0x80) ++to;
    }
    // At least one byte is covered, but never past the line's end: on a line break or at the end
    // of the text the result is at itself, an empty range.
    return std::min(std::max(to, at + 1), std::max(end, at));
}

// --- file names ---

std::string uriToPath(const std::string &uri) {
    // An empty result means the URI names no local file; opened then publishes for the document
    // without looking for a site.
    if (uri.compare(0, 7, "file://") != 0) return "";
    size_t at = 7;
    // Any other host stays in front of the path, which then does not begin with "/" and is refused
    // below.
    if (uri.compare(at, 9, "localhost") == 0) at += 9;
    size_t end = std::min(uri.find_first_of("?#", at), uri.size());
    // A malformed escape or a NUL names no file.
    std::string p;
    if (!zqcodec::percentDecode(uri.data() + at, end - at, false, p) || p.empty() || p[0] != '/') return "";
    return normalPath(p);
}

std::string pathToUri(const std::string &p) {
    // The host is left empty, so p has to be absolute; the start of a relative path would be read
    // as a host.
    std::string uri = "file://";
    zqcodec::percentEncode(p.data(), p.size(), "/-._~", uri);
    return uri;
}

bool isDir(const std::string &p) {
    struct stat st;
    // stat follows symbolic links, so a link to a folder counts as one; a failing stat gives
    // false.
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string parentOf(const std::string &p) {
    size_t slash = p.rfind('/');
    // "/a/b" gives "/a"; "/a", "/" and a name without a slash give "/", so a climb through parents
    // comes to rest there.
    return slash == 0 || slash == std::string::npos ? "/" : p.substr(0, slash);
}

} // namespace lsp
} // namespace zqcheck
