// SPDX-License-Identifier: MIT
#include "text.h"

#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include "codec.h"

namespace zqhost {

// Backs the host's byte strings with malloc'd memory that ends the process rather than return
// null. Growth passes through reserve, which keeps one byte beyond the text for the closing NUL,
// so append, resize and the printf-style functions can write it without checking. The hex and
// percent functions at the end only prepare a Text for the shared codec to fill. Exhaustion is
// reported with write and _exit, which need no heap and run no exit handlers.
void outOfMemory() {
    static const char line[] = "out of memory\n";
    if (write(2, line, sizeof line - 1) < 0) {
    }
    _exit(70);
}

void *allocate(size_t n) {
    // malloc(0) may return null, which would look like exhaustion, so at least one byte is
    // requested.
    void *p = malloc(n ? n : 1);
    if (!p) outOfMemory();
    return p;
}

void *reallocate(void *p, size_t n) {
    void *q = realloc(p, n ? n : 1);
    if (!q) outOfMemory();
    return q;
}

// Capacity stays strictly above n: reserve(15) gets 16 bytes, reserve(16) gets 32. Even reserve(0)
// on a fresh text allocates.
void Text::reserve(size_t n) {
    if (n < cap_) return;
    size_t cap = cap_ ? cap_ : 16;
    while (cap <= n) {
        // Stops before doubling could wrap to 0, which would loop forever.
        if (cap > (static_cast<size_t>(-1) >> 2)) outOfMemory();
        cap *= 2;
    }
    data_ = static_cast<char *>(reallocate(data_, cap));
    cap_ = cap;
}

Text &Text::append(const char *s, size_t n) {
    reserve(size_ + n);
    // An empty Text passes a null s here, which memmove must not be given.
    if (n) memmove(data_ + size_, s, n);
    size_ += n;
    data_[size_] = '\0';
    return *this;
}

void Text::resize(size_t n, char fill) {
    if (n > size_) {
        reserve(n);
        memset(data_ + size_, fill, n - size_);
    }
    size_ = n;
    if (data_) data_[size_] = '\0';
}

void Text::wipe() {
    // Covers the whole capacity, since a longer earlier value may remain past size_;
    // explicit_bzero is not optimized away.
    if (data_) explicit_bzero(data_, cap_);
    size_ = 0;
}

Text &Text::appendf(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    char small[256];
    int n = vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    if (n < 0) return *this;
    if (static_cast<size_t>(n) < sizeof small) return append(small, static_cast<size_t>(n));
    reserve(size_ + static_cast<size_t>(n));
    // The first vsnprintf used up ap, so it is started again. 255 characters still fit in small,
    // 256 come here.
    va_start(ap, format);
    vsnprintf(data_ + size_, static_cast<size_t>(n) + 1, format, ap);
    va_end(ap);
    size_ += static_cast<size_t>(n);
    return *this;
}

size_t Text::find(char c, size_t from) const {
    for (size_t i = from; i < size_; ++i)
        if (data_[i] == c) return i;
    return npos;
}

size_t Text::find(const char *s, size_t from) const {
    size_t n = strlen(s);
    for (size_t i = from; i + n <= size_; ++i)
        if (!memcmp(data_ + i, s, n)) return i;
    return npos;
}

size_t Text::rfind(char c) const {
    for (size_t i = size_; i-- > 0;)
        if (data_[i] == c) return i;
    return npos;
}

Text Text::sub(size_t from, size_t n) const {
    if (from >= size_) return Text();
    // Comparing with the remainder avoids overflow in from + n when n is npos.
    if (n > size_ - from) n = size_ - from;
    return Text(data_ + from, n);
}

Text operator+(const Text &a, const Text &b) {
    Text out;
    out.reserve(a.size() + b.size());
    out.append(a).append(b);
    return out;
}

Text operator+(Text &&a, const Text &b) {
    Text out(static_cast<Text &&>(a));
    out.append(b);
    return out;
}

Text format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char small[256];
    int n = vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    Text out;
    if (n < 0) return out;
    if (static_cast<size_t>(n) < sizeof small) return Text(small, static_cast<size_t>(n));
    out.resize(static_cast<size_t>(n));
    va_start(ap, fmt);
    vsnprintf(out.buffer(), static_cast<size_t>(n) + 1, fmt, ap);
    va_end(ap);
    return out;
}

Text number(long long n) { return format("%lld", n); }

namespace {
// The digits go straight into the text's room, not an append each: every
// logged-in request hashes three times.
struct Digits {
    char *at;
    void operator+=(char c) { *at++ = c; }
};
} // namespace

Text hexOf(const unsigned char *p, size_t n) {
    Text out;
    // Digits checks no bounds, so the full length must be set first: 32 bytes need 64 characters.
    out.resize(n * 2);
    Digits digits{out.buffer()};
    zqcodec::appendHex(digits, p, n);
    return out;
}

bool percentDecode(const char *in, size_t n, bool plusIsBlank, Text &out) {
    out.clear();
    out.reserve(n);
    return zqcodec::percentDecode(in, n, plusIsBlank, out);
}

Text percentEncode(const char *in, size_t n, const char *keep) {
    Text out;
    zqcodec::percentEncode(in, n, keep, out);
    return out;
}

} // namespace zqhost
