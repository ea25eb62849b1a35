// SPDX-License-Identifier: MIT
// The few containers the host code needs, in the library's own subset: no
// exceptions, no C++ runtime, memory from malloc. A host process that runs
// out of memory says so on standard error and ends (outOfMemory): it holds
// one request, which cannot be answered without memory anyway.
#ifndef ZQHOST_TEXT_H
#define ZQHOST_TEXT_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// The one C++ header: braced lists need it. It is freestanding, a header
// of the compiler's without any code of the C++ runtime.
#include <initializer_list>

// Construction in place, without the C++ runtime's placement operator.
struct ZqhostPlace {};
inline void *operator new(size_t, void *p, ZqhostPlace) noexcept { return p; }
inline void operator delete(void *, void *, ZqhostPlace) noexcept {}

namespace zqhost {

[[noreturn]] void outOfMemory();
void *allocate(size_t n);              // never null
void *reallocate(void *p, size_t n);   // never null

// A text of bytes, always NUL-terminated for c_str(); may hold NULs.
class Text {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);
    Text() = default;
    Text(const char *s) { if (s) append(s, strlen(s)); }
    Text(const char *s, size_t n) { append(s, n); }
    // Any string-like type (std::string in the development tools).
    template <class S, class = decltype(static_cast<const S *>(nullptr)->data() +
                                        static_cast<const S *>(nullptr)->size())>
    Text(const S &s) { append(s.data(), s.size()); }
    Text(const Text &o) { append(o.data_, o.size_); }
    Text(Text &&o) noexcept : data_(o.data_), size_(o.size_), cap_(o.cap_) { o.data_ = nullptr, o.size_ = o.cap_ = 0; }
    Text &operator=(const Text &o) {
        if (this != &o) { size_ = 0; append(o.data_, o.size_); }
        return *this;
    }
    Text &operator=(Text &&o) noexcept {
        if (this != &o) {
            free(data_);
            data_ = o.data_, size_ = o.size_, cap_ = o.cap_;
            o.data_ = nullptr, o.size_ = o.cap_ = 0;
        }
        return *this;
    }
    Text &operator=(const char *s) { size_ = 0; return append(s ? s : ""); }
    ~Text() { free(data_); }

    const char *c_str() const { return data_ ? data_ : ""; }
    const char *data() const { return c_str(); }
    char *buffer() { return data_; } // null while empty and never grown
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    char operator[](size_t i) const { return data_[i]; }
    char &operator[](size_t i) { return data_[i]; }
    char back() const { return data_[size_ - 1]; }
    const char *begin() const { return c_str(); }
    const char *end() const { return c_str() + size_; }

    void clear() { size_ = 0; if (data_) data_[0] = '\0'; }
    void resize(size_t n, char fill = '\0');
    void reserve(size_t n);
    // Clears the bytes (a password) before they are given up.
    void wipe();
    Text &append(const char *s, size_t n);
    Text &append(const char *s) { return append(s, strlen(s)); }
    Text &append(const Text &t) { return append(t.data_, t.size_); }
    Text &push(char c) { return append(&c, 1); }
    Text &operator+=(const Text &t) { return append(t); }
    Text &operator+=(const char *s) { return append(s); }
    Text &operator+=(char c) { return push(c); }
    Text &appendf(const char *format, ...) __attribute__((format(printf, 2, 3)));

    bool operator==(const Text &o) const { return size_ == o.size_ && (size_ == 0 || !memcmp(data_, o.data_, size_)); }
    bool operator!=(const Text &o) const { return !(*this == o); }
    bool operator==(const char *s) const { return size_ == strlen(s) && !memcmp(c_str(), s, size_); }
    bool operator!=(const char *s) const { return !(*this == s); }
    bool startsWith(const char *s) const { size_t n = strlen(s); return size_ >= n && !memcmp(c_str(), s, n); }
    bool endsWith(const char *s) const {
        size_t n = strlen(s);
        return size_ >= n && !memcmp(c_str() + size_ - n, s, n);
    }
    size_t find(char c, size_t from = 0) const;
    size_t find(const char *s, size_t from = 0) const;
    size_t find(const Text &t, size_t from = 0) const { return find(t.c_str(), from); }
    size_t rfind(char c) const;
    Text sub(size_t from, size_t n = npos) const;

private:
    char *data_ = nullptr;
    size_t size_ = 0, cap_ = 0;
};

Text operator+(const Text &a, const Text &b);
Text operator+(Text &&a, const Text &b);
inline bool operator==(const char *s, const Text &t) { return t == s; }
inline bool operator!=(const char *s, const Text &t) { return t != s; }
// printf into a new text.
Text format(const char *format, ...) __attribute__((format(printf, 1, 2)));
Text number(long long n);

// A growable array. Its items are moved by their bytes when it grows, which
// holds for every type kept here (none points into itself).
template <class T> class Array {
public:
    Array() = default;
    Array(const Array &o) { for (const T &v : o) push(v); }
    Array(Array &&o) noexcept : items_(o.items_), size_(o.size_), cap_(o.cap_) { o.items_ = nullptr, o.size_ = o.cap_ = 0; }
    Array(std::initializer_list<T> list) { for (const T &v : list) push(v); }
    Array &operator=(const Array &o) {
        if (this != &o) { clear(); for (const T &v : o) push(v); }
        return *this;
    }
    Array &operator=(Array &&o) noexcept {
        if (this != &o) {
            clear();
            free(items_);
            items_ = o.items_, size_ = o.size_, cap_ = o.cap_;
            o.items_ = nullptr, o.size_ = o.cap_ = 0;
        }
        return *this;
    }
    ~Array() { clear(); free(items_); }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T &operator[](size_t i) { return items_[i]; }
    const T &operator[](size_t i) const { return items_[i]; }
    T *begin() { return items_; }
    T *end() { return items_ + size_; }
    const T *begin() const { return items_; }
    const T *end() const { return items_ + size_; }
    T &back() { return items_[size_ - 1]; }

    T &push(const T &v) { grow(); return *new (items_ + size_++, ZqhostPlace()) T(v); }
    T &push(T &&v) { grow(); return *new (items_ + size_++, ZqhostPlace()) T(static_cast<T &&>(v)); }
    void clear() {
        for (size_t i = 0; i < size_; ++i) items_[i].~T();
        size_ = 0;
    }
    // Keeps the items for which keep is true, in order.
    template <class F> void keepIf(F keep) {
        size_t out = 0;
        for (size_t i = 0; i < size_; ++i) {
            if (keep(items_[i])) {
                if (out != i) items_[out] = static_cast<T &&>(items_[i]);
                ++out;
            }
        }
        for (size_t i = out; i < size_; ++i) items_[i].~T();
        size_ = out;
    }

private:
    void grow() {
        if (size_ < cap_) return;
        cap_ = cap_ ? cap_ * 2 : 4;
        items_ = static_cast<T *>(reallocate(static_cast<void *>(items_), cap_ * sizeof(T)));
    }
    T *items_ = nullptr;
    size_t size_ = 0, cap_ = 0;
};

template <class T> struct NoReference { using Type = T; };
template <class T> struct NoReference<T &> { using Type = T; };
template <class T> struct NoReference<T &&> { using Type = T; };

template <class F> class Callback;
// A function with what it needs, kept by value in the record itself (no
// allocation): a plain function or a lambda capturing at most two pointers.
template <class R, class... A> class Callback<R(A...)> {
public:
    Callback() = default;
    Callback(decltype(nullptr)) {}
    template <class F, class = decltype(static_cast<R>((*static_cast<F *>(nullptr))(static_cast<A &&>(*static_cast<typename NoReference<A>::Type *>(nullptr))...)))>
    Callback(F f) {
        static_assert(sizeof(F) <= sizeof store_ && __is_trivially_copyable(F),
                      "a callback keeps at most two pointers, copied as bytes");
        memcpy(store_, static_cast<const void *>(&f), sizeof f);
        call_ = [](const void *s, A... a) -> R { return (*static_cast<const F *>(s))(static_cast<A &&>(a)...); };
    }
    explicit operator bool() const { return call_ != nullptr; }
    R operator()(A... a) const { return call_(store_, static_cast<A &&>(a)...); }

private:
    alignas(void *) unsigned char store_[2 * sizeof(void *)] = {};
    R (*call_)(const void *, A...) = nullptr;
};

// The hosts' texts through the one hex and percent codec (codec.h).
// Lower-case hex of n bytes.
Text hexOf(const unsigned char *p, size_t n);
// Decodes "%XX" escapes and, when plusIsBlank, "+" as a blank. Fails for a
// truncated or non-hexadecimal escape and for a NUL, escaped or not.
bool percentDecode(const char *in, size_t n, bool plusIsBlank, Text &out);
// Every byte but letters, digits and those of keep percent-encoded (upper case).
Text percentEncode(const char *in, size_t n, const char *keep);

} // namespace zqhost

#endif
