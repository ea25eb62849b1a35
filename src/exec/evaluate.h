// SPDX-License-Identifier: MIT
/* Conditionals, loops and arithmetic. */
#ifndef ZQ_EXEC_EVALUATE_H
#define ZQ_EXEC_EVALUATE_H

#include "tree/cmdtree.h"

ZQ_BEGIN_DECLS

int32_t doIf(const char *left, const char *right, uint32_t id);

/* Every if of two values decides here, from their difference: the two
 * numbers' in single precision (a float), or the byte order of two texts
 * (an int). -1 for an id that is no comparison. */
extern "C++" template <typename Diff> inline int32_t judgeIf(Diff diff, uint32_t id) {
    // Equality first: most ifs are eq or neq.
    if (id == CommandId::IFEQ) return diff == 0;
    if (id == CommandId::IFNEQ) return !(diff == 0);
    switch (id) {
    case CommandId::IFGT: return diff > 0;
    case CommandId::IFGTE: return diff >= 0;
    case CommandId::IFLT: return diff < 0;
    case CommandId::IFLTE: return diff <= 0;
    default: return -1;
    }
}
/* The byte order of two texts, with the sign strcmp gives (bytes compared
 * unsigned); *stop is where they part, or the length of both where equal. */
static inline int32_t textOrder(const char *a, const char *b, size_t *stop) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
    size_t n = 0;
    while (p[n] && p[n] == q[n]) ++n;
    *stop = n;
    return static_cast<int32_t>(p[n]) - static_cast<int32_t>(q[n]);
}
int32_t doRepeat(const char *lower, const char *upper, int32_t *from, int32_t *to);
/* Consumes arg; returns a heap int32_t flag block, or null. */
int32_t *getRepeatUpBound(Arg *arg);
#define CALC_RESULT_SIZE 17 /* 16 characters and the NUL */
/* Writes the result into out (CALC_RESULT_SIZE bytes) and returns its
 * length; -1 and a warning when an operand is no number. */
int32_t calcInto(const char *left, const char *right, uint32_t id, char *out);
/* calcInto without the warning: CALC_FIRST_NO_NUMBER or
 * CALC_SECOND_NO_NUMBER for an operand that is no number, -1 for an id
 * that is no calc. */
enum : int32_t { CALC_FIRST_NO_NUMBER = -2, CALC_SECOND_NO_NUMBER = -3 };
int32_t calcValue(const char *left, const char *right, uint32_t id, char *out);
/* A compared value: a text, a number known without reading its text (a
 * literal whole number, known and with its text), or a loop index (known,
 * and no text). */
struct CompareValue {
    const char *text;
    double number;
    int32_t known;
    int32_t word; /* a text known to be no number */
};
/* doIf of the two values, the same result as doIf of their texts; -2 where
 * that needs the text of an index, or for if and / or. */
int32_t doIfValues(const CompareValue *left, const CompareValue *right, uint32_t id);
/* The largest operand calc works out in integers: seven digits. */
#define CALC_WHOLE_MAX 9999999
/* calcInto of two whole numbers of up to seven digits; -1 where the
 * floating-point way of calcInto decides instead. */
int32_t calcWhole(int64_t left, int64_t right, uint32_t id, char *out);
/* The number calcWhole writes; false where it returns -1. Whole numbers of
 * up to seven digits (row numbers, counters) are worked out exactly in
 * integers: the result is the one the floating-point way gives, every value
 * involved being exact in a double, and neither operand being negative, no
 * result is a negative zero. */
static inline bool calcWholeValue(int64_t l, int64_t r, uint32_t id, int64_t *value) {
    if (l < 0 || r < 0 || l > CALC_WHOLE_MAX || r > CALC_WHOLE_MAX) return false;
    switch (id) {
    case CommandId::CALCPLUS: *value = l + r; return true;
    case CommandId::CALCMIN: *value = l - r; return true;
    case CommandId::CALCMULT: *value = l * r; return true;
    case CommandId::CALCDIV: {
        // In 32 bits, as the operands fit: a 64-bit division is a library
        // call on 32-bit targets.
        uint32_t a = static_cast<uint32_t>(l), b = static_cast<uint32_t>(r);
        if (b == 0 || a % b != 0) return false;
        *value = a / b;
        return true;
    }
    default: return false;
    }
}

ZQ_END_DECLS

#endif
