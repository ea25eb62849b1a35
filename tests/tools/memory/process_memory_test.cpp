// zqcgi's process allocator: this test program runs on it, as zqcgi does.
#include <errno.h>
#include <malloc.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

namespace {

// Calls the C allocation functions across sizes and alignments and checks what callers can see:
// pointer alignment, usable size, contents and error codes. Blocks that will be resized are first
// filled with known bytes, so that a copy that is lost or cut short shows up. The tests share this
// helper or the size table but no allocation state that one hands to another.
bool alignedTo(const void *p, size_t alignment) { return reinterpret_cast<uintptr_t>(p) % alignment == 0; }

// Sizes across the small, medium, large and mapped blocks and their edges.
const size_t kSizes[] = {0, 1, 15, 16, 17, 1024, 1025, 4096 + 200, 65536, 65537, 300000, 1 << 21, (1 << 21) + 1,
                         5 << 20};

TEST(ProcessMemory, BlocksAreAlignedUsableAndKeepTheirBytesThroughRealloc) {
    for (size_t n : kSizes) {
        unsigned char *p = static_cast<unsigned char *>(malloc(n));
        ASSERT_NE(p, nullptr) << n;
        EXPECT_TRUE(alignedTo(p, 16)) << n;
        EXPECT_GE(malloc_usable_size(p), n) << n;
        // Cut to a byte, i * 7 repeats only after 256 steps because 7 is odd, so data moved by a
        // smaller offset is noticed.
        for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(i * 7);
        for (size_t m : kSizes) {
            unsigned char *q = static_cast<unsigned char *>(malloc(n));
            ASSERT_NE(q, nullptr);
            memcpy(q, p, n);
            q = static_cast<unsigned char *>(realloc(q, m));
            // Shrinking to 0 must also give a block here, whereas glibc's realloc would free it
            // and return null.
            ASSERT_NE(q, nullptr) << n << " to " << m;
            size_t kept = n < m ? n : m;
            for (size_t i = 0; i < kept; ++i) ASSERT_EQ(q[i], static_cast<unsigned char>(i * 7)) << n << " to " << m;
            free(q);
        }
        free(p);
    }
    free(nullptr);
}

TEST(ProcessMemory, AFreedBlockIsReusedAndCallocClearsIt) {
    for (size_t n : {size_t(40), size_t(3000), size_t(200000), size_t(3 << 20)}) {
        char *p = static_cast<char *>(malloc(n));
        ASSERT_NE(p, nullptr);
        memset(p, 0xab, n);
        free(p);
        char *q = static_cast<char *>(calloc(n, 1));
        ASSERT_NE(q, nullptr);
        // The sizes 40, 3000 and 200000 must come back at the same address; 3 << 20 is over the
        // bound, so only its zeros are checked.
        if (n < (2u << 20)) EXPECT_EQ(q, p) << n;
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(q[i], 0) << n;
        free(q);
    }
}

TEST(ProcessMemory, AlignedBlocksFreeAndReallocLikeOthers) {
    for (size_t alignment : {size_t(8), size_t(16), size_t(32), size_t(64), size_t(4096)}) {
        for (size_t n : {size_t(1), size_t(100), size_t(5000)}) {
            void *p = nullptr;
            ASSERT_EQ(posix_memalign(&p, alignment, n), 0);
            EXPECT_TRUE(alignedTo(p, alignment)) << alignment;
            EXPECT_GE(malloc_usable_size(p), n);
            memset(p, 'x', n);
            p = realloc(p, n * 3);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(static_cast<char *>(p)[n - 1], 'x');
            free(p);
            void *q = aligned_alloc(alignment, n);
            void *r = memalign(alignment, n);
            EXPECT_TRUE(alignedTo(q, alignment) && alignedTo(r, alignment)) << alignment;
            free(q);
            free(r);
        }
    }
    void *p = valloc(10);
    EXPECT_TRUE(alignedTo(p, 4096));
    free(p);
}

TEST(ProcessMemory, ImpossibleRequestsFail) {
    void *p = nullptr;
    // 24 is a multiple of the pointer size but no power of two. The error is the return value, not
    // errno.
    EXPECT_EQ(posix_memalign(&p, 24, 10), EINVAL);
    volatile size_t huge = SIZE_MAX - 8; // not known to the compiler, which would warn
    errno = 0;
    // 16 times huge / 8 is nearly twice SIZE_MAX, so the product overflows size_t and must not be
    // used in its wrapped form.
    EXPECT_EQ(calloc(huge / 8, 16), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    errno = 0;
    EXPECT_EQ(malloc(huge), nullptr);
    EXPECT_EQ(errno, ENOMEM);
}

} // namespace
