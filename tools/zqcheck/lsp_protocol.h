// SPDX-License-Identifier: MIT
// The protocol's plumbing for zqcheck --lsp: JSON read without exceptions,
// the Content-Length framing on two descriptors, positions (the protocol
// counts UTF-16 units, the checker bytes) and file URIs.
#ifndef ZQCHECK_LSP_PROTOCOL_H
#define ZQCHECK_LSP_PROTOCOL_H

#include <initializer_list>
#include <string>

#include <nlohmann/json.hpp>

namespace zqcheck {
namespace lsp {

using json = nlohmann::json;

// JSON-RPC's and the protocol's error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kServerNotInitialized = -32002;
constexpr int kRequestCancelled = -32800;

constexpr size_t kMaxMessage = 64u << 20; // a larger message is skipped unread
constexpr size_t kMaxHeader = 8192;
constexpr int kMaxDepth = 64; // no message of the protocol nests deeper; copies and output recurse

// --- reading JSON ---

const json *member(const json &j, const char *key);
const json *path(const json &j, std::initializer_list<const char *> keys);
bool text(const json *j, std::string &out);
bool number(const json *j, long long &out);

// --- the transport ---

struct Transport {
    int in = 0;
    int out = 1;
    std::string buffer;
    size_t skip = 0; // bytes of an oversized body still to drop
    bool ended = false;
};

// Reads what there is; with block, waits for something. False at the end.
bool fill(Transport &t, bool block);

enum class Take { None, Message, Bad };

// One message's body from the buffer; Bad for a header that is not one (it
// is dropped, so that the next message can still be read).
Take take(Transport &t, std::string &body, std::string &why);

void send(Transport &t, const json &message);

// --- positions ---

// Lines end at "\n", "\r\n" or a lone "\r", as the scanner counts them.
// The offset of the start of line (from 0); npos past the end.
size_t lineStart(const std::string &s, long long line);
// The end of the line that starts at start: its line break, or the end.
size_t lineEnd(const std::string &s, size_t start);
// The byte offset of a position, its character clamped to the line's end;
// npos for a line past the end.
size_t offsetOf(const std::string &s, long long line, long long character);
// The start of the line that holds offset.
size_t startOfLine(const std::string &s, size_t offset);
json position(const std::string &s, size_t offset);
json range(const std::string &s, size_t from, size_t to);

bool isWord(char c);
bool isKeyChar(char c);

// What a finding at offset covers: the command's word, the variable, the
// text field, or one character.
size_t extent(const std::string &s, size_t at);

// --- file names ---

// "" for a URI that names no local file.
std::string uriToPath(const std::string &uri);
std::string pathToUri(const std::string &p);
bool isDir(const std::string &p);
bool isFile(const std::string &p);
std::string parentOf(const std::string &p);

} // namespace lsp
} // namespace zqcheck

#endif
