// SPDX-License-Identifier: MIT
#include "crypto.h"

#include <crypt.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#if __has_include(<sys/random.h>)
#include <sys/random.h>
// Defined only where the header exists; elsewhere randomBytes goes straight to the device.
#define ZQHOST_HAVE_GETRANDOM 1
#endif

#if defined(ZQ_CRYPTO_MBEDTLS)
#include <mbedtls/sha256.h>
#include <mbedtls/version.h>
#elif defined(ZQ_CRYPTO_OPENSSL)
// The digest itself, not libcrypto's provider machinery: its one-shot
// SHA256() loads the library's configuration and providers first, several
// times the work of a whole page for a CGI that starts once per request.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>
#else
#error "ZQ_CRYPTO_MBEDTLS or ZQ_CRYPTO_OPENSSL must be defined"
#endif

namespace zqhost {

namespace {

// read may hand over fewer bytes than asked, so this loops until n have arrived. End of file
// counts as failure, and after false the start of buf may already be overwritten.
bool readFully(int fd, unsigned char *buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

bool fromDevice(unsigned char *buf, size_t n) {
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st;
    // Only the kernel's device: a plain file put in its place is no source.
    bool ok = fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && readFully(fd, buf, n);
    close(fd);
    return ok;
}

// crypt_r's state is large in some C libraries (over 32 KiB): on the heap,
// cleared after use.
struct CryptState {
    // crypt_r wants its state zeroed before first use, which calloc does. data is null when memory
    // runs out: callers test it, and the destructor skips it.
    struct crypt_data *data = static_cast<struct crypt_data *>(calloc(1, sizeof(struct crypt_data)));
    ~CryptState() {
        if (!data) return;
        explicit_bzero(data, sizeof *data);
        free(data);
    }
};

// crypt(3)'s alphabet for salts.
const char kSaltAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

bool setting(HashMethod method, Text &out, Text &error) {
    unsigned char raw[16];
    if (!randomBytes(raw, sizeof raw)) {
        error = "no random bytes for a salt (neither getrandom nor /dev/urandom)";
        return false;
    }
    if (method == HashMethod::Sha512) {
        out = format("$6$rounds=%u$", kSha512Rounds);
        // The alphabet has 64 characters, so the low six bits of each byte pick one evenly: 16 raw
        // bytes give 16 salt characters. The finished setting is "$6$rounds=50000$", the salt and
        // a closing "$".
        for (unsigned char b : raw) out += kSaltAlphabet[b & 63];
        out += '$';
        explicit_bzero(raw, sizeof raw);
        return true;
    }
#ifdef CRYPT_GENSALT_OUTPUT_SIZE
    char buf[CRYPT_GENSALT_OUTPUT_SIZE];
    // A count of 0 asks the library for its default cost. Without the macro above, yescrypt drops
    // through to the error below.
    const char *made = crypt_gensalt_rn("$y$", 0, reinterpret_cast<const char *>(raw), sizeof raw, buf, sizeof buf);
    explicit_bzero(raw, sizeof raw);
    if (made) {
        out = made;
        return true;
    }
#endif
    error = "the C library's crypt makes no yescrypt hashes";
    return false;
}

} // namespace

bool randomBytes(unsigned char *buf, size_t n) {
#ifdef ZQHOST_HAVE_GETRANDOM
    size_t got = 0;
    while (got < n) {
        ssize_t r = getrandom(buf + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        // Leaves the loop instead of failing: fromDevice then fills the whole buffer again from
        // its start.
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    if (got == n) return true;
#endif
    return fromDevice(buf, n);
}

Text sha256Hex(const char *data, size_t n) {
    unsigned char digest[32];
    const unsigned char *in = reinterpret_cast<const unsigned char *>(data);
#if defined(ZQ_CRYPTO_MBEDTLS)
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
    int rc = mbedtls_sha256(in, n, digest, 0);
#else
    // Version 3 gave this function the plain name used above; in both, a last argument of 0
    // selects SHA-256 rather than SHA-224.
    int rc = mbedtls_sha256_ret(in, n, digest, 0);
#endif
    if (rc != 0) outOfMemory(); // the software digest has no other failure
#else
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, in, n);
    SHA256_Final(digest, &ctx);
    explicit_bzero(&ctx, sizeof ctx);
#endif
    return hexOf(digest, sizeof digest);
}

bool constantTimeEqual(const Text &a, const Text &b) {
    if (a.size() != b.size()) return false;
    // Gathers the differing bits of every byte with no early exit, so the time taken does not tell
    // where the first difference lies. volatile keeps the compiler from ending the loop early.
    volatile unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff = diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
    return diff == 0;
}

Text newToken() {
    unsigned char raw[32];
    if (!randomBytes(raw, sizeof raw)) return Text();
    Text t = hexOf(raw, sizeof raw);
    explicit_bzero(raw, sizeof raw);
    return t;
}

// method is left untouched when the answer is false.
bool parseHashMethod(const char *name, HashMethod &method) {
    if (!strcmp(name, "sha512")) method = HashMethod::Sha512;
    else if (!strcmp(name, "yescrypt")) method = HashMethod::Yescrypt;
    else return false;
    return true;
}

Text hashPassword(const Text &password, HashMethod method, Text &error) {
    Text salt;
    if (!setting(method, salt, error)) return Text();
    CryptState state;
    if (!state.data) outOfMemory();
    const char *h = crypt_r(password.c_str(), salt.c_str(), state.data);
    if (!h || h[0] == '*') {
        error = method == HashMethod::Yescrypt ? "the C library's crypt makes no yescrypt hashes"
                                               : "the C library's crypt failed";
        return Text();
    }
    // The returned Text is built before state's destructor clears and frees the memory that h may
    // point into.
    return h;
}

size_t maxPasswordLength() {
#ifdef CRYPT_MAX_PASSPHRASE_SIZE
    return CRYPT_MAX_PASSPHRASE_SIZE - 1;
#else
    return 256;
#endif
}

CheckSlot::Got CheckSlot::take(const Text &folder, int places, long long waitMs, Text &error) {
    // Gives up a place still held, since the scan below runs only while fd_ is negative.
    release();
    int fds[4];
    if (places < 1) places = 1;
    // fds has room for 4, so the count is held between 1 and 4.
    if (places > 4) places = 4;
    for (int i = 0; i < places; ++i) {
        Text path = folder + format("/zq-password-check.%d", i);
        // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and with it
        // the lock. O_NOFOLLOW refuses a symbolic link under this name.
        fds[i] = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
        if (fds[i] < 0) {
            error = format("cannot open the lock file %s: %s", path.c_str(), strerror(errno));
            for (int j = 0; j < i; ++j) close(fds[j]);
            return Got::Failed;
        }
    }
    struct timespec start, t;
    clock_gettime(CLOCK_MONOTONIC, &start);
    // Each waiter looks at the places every few milliseconds, beginning at
    // a place of its own so that waiters spread over them.
    int first = static_cast<int>(getpid() % places);
    for (long long waited = 0;;) {
        for (int k = 0; k < places && fd_ < 0; ++k) {
            int i = (first + k) % places;
            // The locked descriptor moves to fd_ and its entry becomes -1, so the loop that closes
            // the others spares it; closing it would drop the lock.
            if (flock(fds[i], LOCK_EX | LOCK_NB) == 0) fd_ = fds[i], fds[i] = -1;
        }
        // Tested after a scan, so a waitMs of 0 still tries each place once.
        if (fd_ >= 0 || waited >= waitMs) break;
        struct timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
        clock_gettime(CLOCK_MONOTONIC, &t);
        // The nanosecond part may be negative: from 1.9 s to 2.1 s it is 1000 - 800 = 200 ms.
        waited = (t.tv_sec - start.tv_sec) * 1000 + (t.tv_nsec - start.tv_nsec) / 1000000;
    }
    for (int i = 0; i < places; ++i)
        if (fds[i] >= 0) close(fds[i]);
    return fd_ >= 0 ? Got::Yes : Got::Busy;
}

void CheckSlot::release() {
    if (fd_ < 0) return;
    close(fd_); // gives the lock back
    fd_ = -1;
}

Verify verifyPassword(const Text &password, const Text &hash) {
    // crypt stops at a zero byte, so "abc", a zero and more text would count as "abc"; such a
    // password is turned away before crypt runs.
    if (hash.empty() || hash[0] == '*' || hash[0] == '!' || memchr(password.data(), 0, password.size()) ||
        password.size() > maxPasswordLength())
        return Verify::Mismatch;
    CryptState state;
    if (!state.data) outOfMemory();
    // The stored hash doubles as the setting: crypt takes the method, rounds and salt from its
    // front and returns a full hash to compare.
    const char *h = crypt_r(password.c_str(), hash.c_str(), state.data);
    // A failed crypt answers null or a text beginning with "*".
    if (!h || h[0] == '*') return Verify::Unsupported;
    return constantTimeEqual(h, hash) ? Verify::Match : Verify::Mismatch;
}

Text hashMethodOf(const Text &hash) {
    // Looks for the second "$": in "$6$rounds=50000$..." it stands at 2, which gives "$6$". A
    // prefix over nine characters long, or with other characters than digits and lower-case
    // letters, is not shown.
    size_t end = hash.size() > 1 && hash[0] == '$' ? hash.find('$', 1) : Text::npos;
    if (end == Text::npos || end > 8) return "(unknown)";
    Text method = hash.sub(0, end + 1);
    for (char c : method)
        if (!(c == '$' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return "(unknown)";
    return method;
}

} // namespace zqhost
