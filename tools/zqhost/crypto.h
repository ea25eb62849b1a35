// SPDX-License-Identifier: MIT
// The host's cryptography in one room: random bytes from the kernel, the
// SHA-256 of the crypto library the build chose (ZQ_CRYPTO), comparison in
// constant time and password hashes through the C library's crypt(3).
#ifndef ZQHOST_CRYPTO_H
#define ZQHOST_CRYPTO_H

#include "text.h"

namespace zqhost {

// Fills buf with n bytes from getrandom(2), else from /dev/urandom (a
// kernel older than 3.17, or a C library without it), read in full. false
// when neither gave all of them: there is no weaker source.
bool randomBytes(unsigned char *buf, size_t n);

// Lower-case hex of the SHA-256 of data.
Text sha256Hex(const char *data, size_t n);
inline Text sha256Hex(const Text &data) { return sha256Hex(data.data(), data.size()); }

// Whether a and b are equal, in time that depends only on their lengths.
bool constantTimeEqual(const Text &a, const Text &b);

// A new token: 32 random bytes in lower-case hex; "" when there are none.
Text newToken();

// How a new password is hashed. SHA-512-crypt is what every C library's
// crypt verifies (glibc, libxcrypt, musl, uClibc-ng); its rounds are set so
// that one check takes about 10 ms on a desktop processor and well under a
// second on a small device, in a few KiB of memory. yescrypt needs a crypt
// that has it (libxcrypt) and about 16 MiB of memory per check.
enum class HashMethod { Sha512, Yescrypt };
constexpr unsigned kSha512Rounds = 50000;
// "sha512" or "yescrypt"; false for another word.
bool parseHashMethod(const char *name, HashMethod &method);

// The crypt(3) hash of password with a fresh salt; "" with error when the
// C library cannot make one of that method.
Text hashPassword(const Text &password, HashMethod method, Text &error);

enum class Verify {
    Match,
    Mismatch,    // also an empty or locked ("*", "!") hash
    Unsupported, // the C library's crypt cannot check a hash of this method
};
// Checks password against a stored hash of whatever method it names.
Verify verifyPassword(const Text &password, const Text &hash);
// The method prefix of a hash for messages ("$y$"), or "(unknown)".
Text hashMethodOf(const Text &hash);

// The longest password the C library's crypt takes: one byte less than
// CRYPT_MAX_PASSPHRASE_SIZE where it says (glibc and libxcrypt: 511), else
// 256 (musl's SHA-512-crypt).
size_t maxPasswordLength();

// One of the few places for a password check that every process of the
// device shares: a check takes one, so that however many logins arrive,
// only that many run crypt at once and the rest wait. The places are lock
// files in folder, taken with flock(2): a process that ends gives its
// place back, whatever ended it.
class CheckSlot {
public:
    CheckSlot() = default;
    ~CheckSlot() { release(); }
    CheckSlot(const CheckSlot &) = delete;
    CheckSlot &operator=(const CheckSlot &) = delete;
    enum class Got { Yes, Busy, Failed };
    // Busy: no place came free within waitMs. Failed: a lock file cannot
    // be opened (error says which and why).
    Got take(const Text &folder, int places, long long waitMs, Text &error);
    void release();

private:
    int fd_ = -1;
};

} // namespace zqhost

#endif
