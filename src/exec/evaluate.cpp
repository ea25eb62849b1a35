// SPDX-License-Identifier: MIT
// The if, repeat and calc actions, and the repeat's upper-bound flag.
//
// Numbers are read and written with "." as the decimal point whatever
// LC_NUMERIC the host has chosen: conversions use a "C" locale object, and
// formatting switches this thread to it only for the call.
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "exec/evaluate.h"
#include "exec/buffer.h"

extern "C" int vexlo_lineno;


/* Made once and kept for the process; glibc hands out its static "C" object
 * here, so nothing is allocated. Null only if the C library refuses. */
static locale_t cLocale(void) {
    static locale_t c = static_cast<locale_t>(0);
    if (!c) c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    return c;
}

static double toDouble(const char *text, char **end) {
    locale_t c = cLocale();
    return c ? strtod_l(text, end, c) : strtod(text, end);
}

/* snprintf under the "C" numeric rules; the thread's locale is restored. */
static void formatNumber(char *out, size_t size, int32_t withDecimals, double value) {
    locale_t c = cLocale();
    locale_t old = c ? uselocale(c) : static_cast<locale_t>(0);
    if (withDecimals)
        snprintf(out, size, "%f", value);
    else
        snprintf(out, size, "%.0f", value);
    if (old) uselocale(old);
}

/* A text of blanks, a sign and at most 15 significant digits and nothing
 * else: the number strtod reads from it, which is exact in a double, without
 * strtod. */
static bool wholeText(const char *p, double *value) {
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (*p < '0' || *p > '9') return false;
    while (*p == '0') ++p;
    int64_t v = 0;
    int32_t digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (++digits > 15) return false;
        v = v * 10 + (*p - '0');
    }
    if (*p != '\0') return false;
    double d = static_cast<double>(v);
    *value = negative ? -d : d;
    return true;
}

/* Numeric only when the whole, non-empty text is one number. A text whose
 * first non-blank byte cannot begin a number (digits, sign, point, "inf",
 * "nan") is not converted at all: most compared texts are words. */
static int32_t isNumeric(const char *text, double *value) {
    if (wholeText(text, value)) return 1;
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    unsigned char c = static_cast<unsigned char>(*p);
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'i' || c == 'I' || c == 'n' ||
          c == 'N'))
        return 0;
    char *end;
    *value = toDouble(text, &end);
    return text[0] != '\0' && end != text && *end == '\0';
}

static int32_t isTrue(const char *text) { return text[0] != '\0' && text[0] != '0'; }

// Single precision on purpose: values it cannot tell apart are equal.
static int32_t compareNumbers(double l, double r, uint32_t id) {
    float lf = static_cast<float>(l);
    float rf = static_cast<float>(r);
    float diff = lf - rf;
    return judgeIf(diff, id);
}

int32_t doIf(const char *left, const char *right, uint32_t id) {
    if (id == CommandId::IFAND) return isTrue(left) && isTrue(right);
    if (id == CommandId::IFOR) return isTrue(left) || isTrue(right);

    double l, r;
    if (isNumeric(left, &l) && isNumeric(right, &r)) return compareNumbers(l, r, id);
    size_t stop;
    return judgeIf(textOrder(left, right, &stop), id);
}

int32_t doIfValues(const CompareValue *left, const CompareValue *right, uint32_t id) {
    if (id == CommandId::IFAND || id == CommandId::IFOR || !(id & CMDF_IF)) return -2;
    double l = left->number, r = right->number;
    if (!left->word && !right->word && (left->known || isNumeric(left->text, &l)) &&
        (right->known || isNumeric(right->text, &r)))
        return compareNumbers(l, r, id);
    if (!left->text || !right->text) return -2;
    size_t stop;
    return judgeIf(textOrder(left->text, right->text, &stop), id);
}

/* Base 10 after optional white space and sign, saturating at the 32-bit
 * limits; trailing characters are ignored. 0 and false when no digit comes. */
static int32_t toBound(const char *text, int32_t *value) {
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    int32_t negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (*p < '0' || *p > '9') {
        *value = 0;
        return 0;
    }
    int64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (magnitude <= INT32_MAX) magnitude = magnitude * 10 + (*p - '0');
    if (negative) magnitude = -magnitude;
    if (magnitude > INT32_MAX) magnitude = INT32_MAX;
    if (magnitude < INT32_MIN) magnitude = INT32_MIN;
    *value = static_cast<int32_t>(magnitude);
    return 1;
}

int32_t doRepeat(const char *lower, const char *upper, int32_t *from, int32_t *to) {
    if (!toBound(lower, from)) {
        zqLog(MSG_REPEAT_LOWER_NO_NUMBER,
              zqCurrentFileName(), vexlo_lineno, lower);
        return 0;
    }
    if (!toBound(upper, to)) {
        zqLog(MSG_REPEAT_UPPER_NO_NUMBER,
              zqCurrentFileName(), vexlo_lineno, upper);
        return 0;
    }
    return 1;
}

int32_t *getRepeatUpBound(Arg *arg) {
    ZQ_ALLOC_SCOPE("getRepeatUpBound");
    int32_t *flag = static_cast<int32_t *>(zqMalloc(sizeof *flag));
    if (flag && arg && arg->elems->value) {
        // Only a text can be a bracket; a nested command's value is its record.
        const ArgElem *first = arg->elems;
        *flag = first->kind == ELEM_TEXT && static_cast<const char *>(first->value)[0] == '[';
        destroyArg(&arg);
        return flag;
    }
    zqLog(MSG_REPEAT_NO_BOUND, zqCurrentFileName());
    zqFree(flag);
    destroyArg(&arg);
    return nullptr;
}

/* Characters from the first "." to the end, the "." included; 0 without one. */
static size_t decimalsOf(const char *text) {
    const char *dot = strchr(text, '.');
    return dot ? strlen(dot) : 0;
}

/* A text of one to seven decimal digits and nothing else, as a number. */
static bool smallDigits(const char *text, int64_t *value) {
    int64_t v = 0;
    int32_t n = 0;
    for (; text[n] >= '0' && text[n] <= '9'; ++n) {
        if (n == 7) return false;
        v = v * 10 + (text[n] - '0');
    }
    *value = v;
    return n > 0 && text[n] == '\0';
}

// Digits only: worked out in integers by calcWhole.
static bool calcSmall(const char *left, const char *right, uint32_t id, char *out, size_t *length) {
    int64_t l, r;
    if (!smallDigits(left, &l) || !smallDigits(right, &r)) return false;
    int32_t n = calcWhole(l, r, id, out);
    if (n < 0) return false;
    *length = static_cast<size_t>(n);
    return true;
}

int32_t calcWhole(int64_t l, int64_t r, uint32_t id, char *out) {
    int64_t value;
    if (!calcWholeValue(l, r, id, &value)) return -1;
    // At most 15 digits or a sign and 7: within the result's size.
    return static_cast<int32_t>(formatInt64(out, value));
}

static double operate(double l, double r, uint32_t id) {
    switch (id) {
    case CommandId::CALCPLUS: return l + r;
    case CommandId::CALCMIN: return l - r;
    case CommandId::CALCMULT: return l * r;
    default: return l / r;
    }
}

/* A calc's operation in double precision. The x87 unit of 32-bit x86 works
 * in extended precision and would round a second time when the result is
 * stored: its precision is set to double for the operation, so that every
 * target prints the correctly rounded result. */
static double arithmetic(double l, double r, uint32_t id) {
#if defined(__i386__) && !defined(__SSE2_MATH__)
    uint16_t saved, precision;
    __asm__ volatile("fnstcw %0" : "=m"(saved));
    precision = static_cast<uint16_t>((saved & ~0x300u) | 0x200u);
    // The operands in memory, read again after the switch; the result
    // stored before the control word is restored.
    __asm__ volatile("fldcw %2" : "+m"(l), "+m"(r) : "m"(precision));
    double value = operate(l, r, id);
    __asm__ volatile("fldcw %1" : "+m"(value) : "m"(saved));
    return value;
#else
    return operate(l, r, id);
#endif
}

int32_t calcInto(const char *left, const char *right, uint32_t id, char *out) {
    int32_t n = calcValue(left, right, id, out);
    if (n >= 0) return n;
    bool first = n == CALC_FIRST_NO_NUMBER;
    if (first || n == CALC_SECOND_NO_NUMBER)
        zqLog(first ? MSG_CALC_FIRST_NO_NUMBER : MSG_CALC_SECOND_NO_NUMBER, zqCurrentFileName(), vexlo_lineno,
              first ? left : right);
    return -1;
}

int32_t calcValue(const char *left, const char *right, uint32_t id, char *out) {
    size_t length;
    if (calcSmall(left, right, id, out, &length)) return static_cast<int32_t>(length);
    char *end;
    double l = toDouble(left, &end);
    if (end == left) return CALC_FIRST_NO_NUMBER;
    double r = toDouble(right, &end);
    if (end == right) return CALC_SECOND_NO_NUMBER;

    if (id < CommandId::CALCPLUS || id > CommandId::CALCDIV) return -1;
    double value = arithmetic(l, r, id);

    // The sign of a not-a-number differs between targets (0/0 is negative
    // on x86): every target prints it the same.
    if (value != value) {
        memcpy(out, "nan", 4);
        return 3;
    }

    size_t decimals = decimalsOf(left);
    size_t rightDecimals = decimalsOf(right);
    if (rightDecimals > decimals) decimals = rightDecimals;

    // The buffer's size makes the 16-character limit; cutting the decimals
    // after it leaves the same prefix as cutting them first.
    formatNumber(out, CALC_RESULT_SIZE, decimals > 0, value);
    if (decimals > 0) {
        char *dot = strchr(out, '.');
        if (dot && strlen(dot) > decimals) dot[decimals] = '\0';
    }
    return static_cast<int32_t>(strlen(out));
}
