// SPDX-License-Identifier: MIT
/* Sixteen bytes a step for the scans of the input and the scanner, where the
 * target has vector instructions for it (ZQ_BLOCKS). Each scan runs its block
 * steps first and its byte loop for the rest, so that a target without them
 * takes the byte loop for everything: the compiler would build each vector
 * operation there from single bytes. */
#ifndef ZQ_SOURCE_BLOCKS_H
#define ZQ_SOURCE_BLOCKS_H

#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#define ZQ_BLOCKS 1
#else
#define ZQ_BLOCKS 0
#endif

#define BLOCK_SIZE 16

#if ZQ_BLOCKS
typedef unsigned char ByteBlock __attribute__((vector_size(BLOCK_SIZE)));
/* What a comparison of blocks gives: all ones in a byte that holds. */
typedef signed char ByteMask __attribute__((vector_size(BLOCK_SIZE)));

// Loads and splats without a local whose address is taken: that would give
// every scan using them a stack canary.
static inline ByteBlock loadBlock(const char *p) {
    return (ByteBlock)_mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

static inline ByteBlock splat(unsigned char c) { return (ByteBlock)_mm_set1_epi8(static_cast<char>(c)); }

static inline ByteMask sameAs(ByteBlock b, unsigned char c) { return (ByteMask)(b == splat(c)); }

/* The first n bytes of a block. */
static inline ByteMask firstBytes(uint32_t n) {
    const ByteBlock index = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    return (ByteMask)(index < splat(static_cast<unsigned char>(n)));
}

/* One bit per byte of mask, the first byte's lowest. */
static inline uint32_t maskBits(ByteMask mask) {
    return static_cast<uint32_t>(_mm_movemask_epi8((__m128i)mask));
}

/* The sum of the bytes of a block. */
static inline uint32_t sumOfBytes(ByteBlock b) {
    __m128i sums = _mm_sad_epu8((__m128i)b, _mm_setzero_si128());
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
}

/* The bytes of a text field's key: letters, digits, ":", "." and "_". */
static inline ByteMask keyBytesOf(ByteBlock b) {
    ByteMask letter = (ByteMask)(((b | splat(0x20)) - splat('a')) < splat(26));
    ByteMask digitOrColon = (ByteMask)((b - splat('0')) < splat(11));
    return letter | digitOrColon | sameAs(b, '.') | sameAs(b, '_');
}
#endif

#endif
