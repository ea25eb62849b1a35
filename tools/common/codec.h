// SPDX-License-Identifier: MIT
// The hex and percent codecs of the hosts and of the language server. They
// write to any text that appends a char with += (the hosts' Text, a
// std::string), so the device programs use them without the C++ runtime.
// Letters and digits are ASCII's whatever the locale.
#ifndef ZQ_TOOLS_CODEC_H
#define ZQ_TOOLS_CODEC_H

#include <stddef.h>
#include <string.h>

namespace zqcodec {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// The value of a hexadecimal digit of either case; -1 for none.
inline int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline bool isAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Appends the two hex digits of a byte.
template <class Out> void appendHex(Out &out, unsigned char byte, const char *digits = kLowerHex) {
    out += digits[byte >> 4];
    out += digits[byte & 15];
}

// Appends the lower-case hex of n bytes.
template <class Out> void appendHex(Out &out, const unsigned char *p, size_t n) {
    for (size_t i = 0; i < n; ++i) appendHex(out, p[i]);
}

// Appends in[0..n) with "%XX" escapes decoded and, when plusIsBlank (a
// form), "+" as a blank. False for a truncated or non-hexadecimal escape
// and for a NUL, escaped or not: no decoded text reaches a C string cut
// short.
template <class Out> bool percentDecode(const char *in, size_t n, bool plusIsBlank, Out &out) {
    for (size_t i = 0; i < n; ++i) {
        char c = in[i];
        if (c == '+' && plusIsBlank) {
            out += ' ';
        } else if (c == '%') {
            if (n - i < 3) return false;
            int hi = hexDigit(in[i + 1]), lo = hexDigit(in[i + 2]);
            if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return false;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (c == '\0') {
            return false;
        } else {
            out += c;
        }
    }
    return true;
}

// Appends in[0..n) with every byte but letters, digits and those of keep
// as "%XX" (upper case).
template <class Out> void percentEncode(const char *in, size_t n, const char *keep, Out &out) {
    for (size_t i = 0; i < n; ++i) {
        unsigned char u = static_cast<unsigned char>(in[i]);
        if (isAsciiAlnum(u) || (u && strchr(keep, u))) {
            out += in[i];
        } else {
            out += '%';
            appendHex(out, u, kUpperHex);
        }
    }
}

} // namespace zqcodec

#endif
