// SPDX-License-Identifier: MIT
// Comparisons, repeat bounds and arithmetic, called directly.
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "exec/exec.h"
#include "exec/shaped.h"
#include "base/interp.h"
#include "testhooks.h"
#include "zqtest.h"

extern "C" int vexlo_lineno;

using namespace zqtest;
namespace Id = CommandId;

namespace {

// The log's opening line, which messages() strips before comparing. The array's size counts its
// terminating null, hence the "- 1" at both places there.
const char kLogStart[] = "vexlo - $HTML_TOOLTIPS is set to 0\n";

// Runs the functions as inside a run of "page.html" that has reached line 7.
class Evaluate : public ZqTest {
protected:
    // The file name and depth 0 stand in for an open page, since both the warnings and the "NO
    // MEMORY" errors quote includes[0]. The name is a heap copy because TearDown releases it with
    // zqFree.
    void SetUp() override {
        ZqTest::SetUp();
        inpr = create();
        ASSERT_NE(inpr, nullptr);
        inpr->includeDepth = 0;
        inpr->includes[0].fileName = zqStrdup("page.html");
        vexlo_lineno = 7;
    }
    // This also runs when SetUp stopped at its ASSERT_NE, hence the null test. The name is
    // released and the depth set back to -1 before the base class cleans up.
    void TearDown() override {
        if (inpr) {
            zqFree(inpr->includes[0].fileName);
            inpr->includes[0].fileName = nullptr;
            inpr->includeDepth = -1;
        }
        inpr = nullptr;
        // Clears the failure point that an out-of-memory test has set, so that it cannot hit an
        // allocation of the base class's TearDown or of a later test.
        zqAllocFailAt = 0;
        ZqTest::TearDown();
    }
    // What the functions logged after the log was opened.
    static std::string messages() {
        // The result is the whole log so far, not just what is new, so tests that expect several
        // warnings take a copy before the call and compare with that copy plus the new message. If
        // the opening line is missing, the "?" in front makes the comparison fail and shows the
        // full log.
        std::string log = logText();
        return log.compare(0, sizeof kLogStart - 1, kLogStart) == 0 ? log.substr(sizeof kLogStart - 1) : "?" + log;
    }
    // calcInto reports failure by a negative value, which becomes "(null)" here. No successful
    // result in these tables has that text, so failure and an odd result stay distinct.
    static std::string calc(const char *left, const char *right, uint32_t id) {
        char text[CALC_RESULT_SIZE];
        return calcInto(left, right, id, text) < 0 ? "(null)" : text;
    }
};

// The expected value is doIf's own return: 1 for true, 0 for false and -1 for an ID that it does
// not compare by.
struct IfCase {
    const char *left;
    const char *right;
    uint32_t id;
    int32_t expected;
};

TEST_F(Evaluate, ComparisonsAreNumericOnlyWhenBothTextsAreWholeNumbers) {
    // If either text is not a number to its last character, both are compared as bytes: "2" is
    // less than "10", but "2" is greater than "10x" because '2' follows '1'. Numbers are compared
    // in single precision, which holds 24 significant bits: 16777217 is 2^24 + 1 and rounds to
    // 2^24. Its largest finite value is about 3.4e38, so 1e39 is already infinity.
    const IfCase cases[] = {
        {"10", "9", Id::IFGT, 1},          // numeric
        {"10", "9a", Id::IFGT, 0},         // string order: "1" < "9"
        {"1.0", "1", Id::IFEQ, 1},
        {" 1", "1", Id::IFEQ, 1},          // leading white space is part of a number
        {"1 ", "1", Id::IFEQ, 0},          // trailing white space is not
        {"1 ", "1", Id::IFGT, 1},
        {"16777217", "16777216", Id::IFEQ, 1}, // single precision cannot tell them apart
        {"16777218", "16777216", Id::IFGT, 1},
        {"0x10", "16", Id::IFEQ, 1},
        {"1e3", "1000", Id::IFEQ, 1},
        {"-0", "0", Id::IFEQ, 1},
        {"", "", Id::IFEQ, 1},             // empty texts compare as strings
        {"", "0", Id::IFLT, 1},
        {"abc", "abc", Id::IFEQ, 1},
        {"abc", "abd", Id::IFLT, 1},
        {"B", "a", Id::IFLT, 1},           // byte order: upper case first
        {"\xc3\xa4", "z", Id::IFGT, 1},    // bytes compare unsigned
        {"1,5", "1.5", Id::IFEQ, 0},       // "," is no decimal point
        {"2", "10", Id::IFLT, 1},
        {"2", "10x", Id::IFGT, 1},
        {"inf", "1e30", Id::IFGT, 1},
        {"-inf", "-1e30", Id::IFLT, 1},
        {"1e39", "1e40", Id::IFEQ, 0},     // both become infinity; inf - inf is not-a-number
        {"1e39", "1e40", Id::IFNEQ, 1},
        {"nan", "nan", Id::IFEQ, 0},
        {"nan", "nan", Id::IFNEQ, 1},
        {"nan", "1", Id::IFGT, 0},
        {"nan", "1", Id::IFGTE, 0},
        {"nan", "1", Id::IFLT, 0},
        {"nan", "1", Id::IFLTE, 0},
        {"NAN", "NAN", Id::IFEQ, 0},       // numbers in any case: equal as texts, not as numbers
        {"NaN", "NaN", Id::IFEQ, 0},
        {"INF", "INF", Id::IFEQ, 0},       // inf - inf is not-a-number
        {"\t5.5", "5.5", Id::IFEQ, 1},     // a tab before a number that is not whole
        {"3", "3", Id::IFNEQ, 0},
        {"3", "3", Id::IFGT, 0},
        {"3", "3", Id::IFGTE, 1},
        {"3", "3", Id::IFLT, 0},
        {"3", "3", Id::IFLTE, 1},
        {"3", "4", Id::IFLTE, 1},
        {"4", "3", Id::IFLTE, 0},
        {"4", "3", Id::IFGTE, 1},
        {"3", "4", Id::IFGTE, 0},
        {"3", "3", 0x4712, -1},           // if eq is 0x4702: the whole ID decides
        {"3", "3", Id::CALCPLUS, -1},
        {"3", "3", Id::ECHO, -1},
    };
    for (const IfCase &c : cases)
        EXPECT_EQ(doIf(c.left, c.right, c.id), c.expected)
            << '"' << c.left << "\" \"" << c.right << "\" id 0x" << std::hex << c.id;
    // The rows that return -1 are silent too: an unknown ID is reported by the return value alone.
    EXPECT_EQ(messages(), "");
}

// The rule differs from the numeric comparisons: a text is false if it is empty or starts with
// '0', whatever follows. So "0.5" is false although it is not zero, and " 0" is true because its
// first character is a space.
TEST_F(Evaluate, AndOrLookOnlyAtTheFirstCharacter) {
    struct Truth {
        const char *text;
        bool truth;
    } texts[] = {{"0", false}, {"0.5", false}, {"00", false}, {"", false}, {"0.0", false},
                 {"-1", true}, {" 0", true},   {"false", true}, {"1", true}, {"x", true}};
    // Ten texts against ten give 100 ordered pairs, so both operators are checked with false and
    // true on either side and with an empty text in both places.
    for (const Truth &a : texts) {
        for (const Truth &b : texts) {
            EXPECT_EQ(doIf(a.text, b.text, Id::IFAND), a.truth && b.truth) << '"' << a.text << "\" and \"" << b.text << '"';
            EXPECT_EQ(doIf(a.text, b.text, Id::IFOR), a.truth || b.truth) << '"' << a.text << "\" or \"" << b.text << '"';
        }
    }
    EXPECT_EQ(messages(), "");
}

// Here result is doRepeat's return value, 1 when both bounds could be read, while from and to are
// the numbers it stores through its pointers.
struct RepeatCase {
    const char *lower;
    const char *upper;
    int32_t result;
    int32_t from;
    int32_t to;
};

TEST_F(Evaluate, RepeatBoundsAreBase10SaturatingIntegers) {
    // The bounds come back as read, neither sorted nor adjusted: "5" and "1" give 5 and 1, and it
    // is left to the loop to run zero times. A value outside 32 bits becomes the nearest limit, so
    // "2147483648" gives 2147483647. A leading zero does not mean octal: "010" is 10, not 8.
    const RepeatCase cases[] = {
        {"1", "5", 1, 1, 5},
        {"5", "1", 1, 5, 1},
        {"-2", "2", 1, -2, 2},
        {" \t\n3", "+4", 1, 3, 4},                  // leading white space and sign
        {"3x", "7 ", 1, 3, 7},                       // trailing characters ignored
        {"010", "0x10", 1, 10, 0},                   // base 10 only: "0x10" reads the 0
        {"2147483647", "-2147483648", 1, INT32_MAX, INT32_MIN},
        {"2147483648", "-2147483649", 1, INT32_MAX, INT32_MIN},
        {"99999999999999999999999", "-99999999999999999999999", 1, INT32_MAX, INT32_MIN},
        {"-0", "+0", 1, 0, 0},
    };
    for (const RepeatCase &c : cases) {
        int32_t from = 0, to = 0;
        EXPECT_EQ(doRepeat(c.lower, c.upper, &from, &to), c.result) << c.lower << " " << c.upper;
        EXPECT_EQ(from, c.from) << c.lower;
        EXPECT_EQ(to, c.to) << c.upper;
    }
    EXPECT_EQ(messages(), "");
}

TEST_F(Evaluate, RepeatBoundsWithoutDigitsWarn) {
    // A bound that has no digits is stored as 0 and the function returns 0. The lower bound is
    // read first and its failure ends the call, so the pair "+ 1" and "x" logs one warning, about
    // the lower bound. "+ 1" fails because a digit must follow the sign directly.
    struct Bad {
        const char *lower;
        const char *upper;
        int32_t from;
        int32_t to; // untouched (42) when the lower bound fails
        const char *message;
    } cases[] = {
        {"x", "5", 0, 42, "page.html, near line 7: Warning: Lower boundary x of repeat is no valid number in current context\n"},
        {"", "5", 0, 42, "page.html, near line 7: Warning: Lower boundary  of repeat is no valid number in current context\n"},
        {" -", "5", 0, 42, "page.html, near line 7: Warning: Lower boundary  - of repeat is no valid number in current context\n"},
        {"+ 1", "x", 0, 42, "page.html, near line 7: Warning: Lower boundary + 1 of repeat is no valid number in current context\n"},
        {"1", "x", 1, 0, "page.html, near line 7: Warning: Upper boundary x of repeat is no valid number in current context\n"},
        {"1", "  ", 1, 0, "page.html, near line 7: Warning: Upper boundary    of repeat is no valid number in current context\n"},
        {"1", ".5", 1, 0, "page.html, near line 7: Warning: Upper boundary .5 of repeat is no valid number in current context\n"},
    };
    for (const Bad &c : cases) {
        // Starting from 42 tells a bound that was set to 0 from one that was not written.
        int32_t from = 42, to = 42;
        std::string before = messages();
        EXPECT_EQ(doRepeat(c.lower, c.upper, &from, &to), 0) << c.lower << " " << c.upper;
        EXPECT_EQ(from, c.from) << c.lower;
        EXPECT_EQ(to, c.to) << c.upper;
        EXPECT_EQ(messages(), before + c.message);
    }
}

// Makes an argument with a single text element. The text is handed over as a heap copy that the
// tests do not free: it goes with the argument.
Arg *textArg(const char *text) { return addArgElem(nullptr, ELEM_TEXT, zqStrdup(text)); }

TEST_F(Evaluate, UpperBoundFlagIsOneOnlyForALeadingBracket) {
    // The arguments are built once, with the table, and used up by the loop below, so a row can
    // serve for one call only. addArgElem puts the new element in front: adding "]" to an argument
    // that holds "[" gives "]" first and so the flag 0.
    struct FlagCase {
        Arg *arg;
        int32_t flag;
    } cases[] = {
        {textArg("]"), 0},
        {textArg("["), 1},
        {textArg("[x"), 1},
        {textArg("x["), 0},
        {textArg(""), 0},
        // a bracket that is not the first element does not count
        {addArgElem(textArg("["), ELEM_TEXT, zqStrdup("]")), 0},
        {addArgElem(textArg("]"), ELEM_TEXT, zqStrdup("[")), 1},
        {addArgElem(nullptr, ELEM_GETVAR, zqStrdup("x")), 0},
        // a nested command's record is no text
        {addArgElem(nullptr, ELEM_CMD, createCmd(Id::PRINT, nullptr, textArg("["), nullptr, nullptr, nullptr)), 0},
    };
    for (const FlagCase &c : cases) {
        int32_t *flag = getRepeatUpBound(c.arg); // consumes the argument
        ASSERT_NE(flag, nullptr);
        EXPECT_EQ(*flag, c.flag);
        // The flag is a separate heap allocation that belongs to the caller. Here it is freed
        // directly, whereas repeat() hands it to a command as its parameter.
        zqFree(flag);
    }
    EXPECT_EQ(messages(), "");
}

TEST_F(Evaluate, UpperBoundFlagFailsForAMissingBracketOrMemory) {
    const std::string message = "vexlo - ERROR in getRepeatUpBound: NO MEMORY or missing repeat boundary. (page.html)\n";
    // An absent argument and a failed allocation take the same way out: a null result and the same
    // log message, which is why one text serves both halves of this test.
    EXPECT_EQ(getRepeatUpBound(nullptr), nullptr);
    EXPECT_EQ(messages(), message);

    // The argument must exist before the failure is set up, because building it allocates memory
    // too and would use up the failure.
    Arg *arg = textArg("[");
    long failures = zqAllocFailures;
    // Failure is set for the next allocation counted from here, which is the first one that
    // getRepeatUpBound makes.
    zqAllocFailAt = zqAllocCount + 1;
    EXPECT_EQ(getRepeatUpBound(arg), nullptr); // the argument is released all the same
    // Shows that the planned failure really took place, once. The null result alone would not tell
    // it from some other reason to fail.
    EXPECT_EQ(zqAllocFailures, failures + 1);
    EXPECT_EQ(messages(), message + message);
}

struct CalcCase {
    const char *left;
    const char *right;
    uint32_t id;
    const char *expected;
};

TEST_F(Evaluate, CalcKeepsTheDecimalsOfItsOperands) {
    // The number of decimals is the larger count of the two operands, six at most. With none, the
    // result is rounded to a whole number: 7 / 2 is 3.5 and gives "4", 5 / 2 is 2.5 and gives "2".
    // Otherwise it is written with six decimals and cut: 2.00 / 3 is "0.666667", of which two
    // decimals leave "0.66". A bare point counts as well, so "1." + "1" keeps the point of
    // "2.000000" and gives "2.". Last comes the cut to 16 characters, in which sign and point
    // count.
    const CalcCase cases[] = {
        {"1.25", "2.5", Id::CALCPLUS, "3.75"},
        {"2.00", "3", Id::CALCDIV, "0.66"},        // "0.666667" cut, not rounded
        {"0.1", "3", Id::CALCMULT, "0.3"},
        {"7", "2", Id::CALCDIV, "4"},              // halfway cases to the even neighbour
        {"5", "2", Id::CALCDIV, "2"},
        {"1", "2", Id::CALCDIV, "0"},
        {"-5", "2", Id::CALCDIV, "-2"},
        {"1.", "1", Id::CALCPLUS, "2."},
        {"-5", "2.50", Id::CALCMIN, "-7.50"},
        {"1e20", "0", Id::CALCPLUS, "1000000000000000"}, // 21 digits cut after 16
        {"-1e20", "0", Id::CALCPLUS, "-100000000000000"},
        {"10", "3", Id::CALCDIV, "3"},
        {"0.10", "0.2", Id::CALCPLUS, "0.30"},
        {"2px", "3", Id::CALCMULT, "6"},            // trailing characters ignored
        {" 4", "+1", Id::CALCMIN, "3"},
        {"\t5.5", "1", Id::CALCPLUS, "6.5"},
        {"0x10", "1", Id::CALCPLUS, "17"},
        {"1e3", "1", Id::CALCPLUS, "1001"},
        {"2.5", "0", Id::CALCPLUS, "2.5"},
        {"0.9999999", "0", Id::CALCPLUS, "1.000000"}, // six-decimal rounding, then at most d
        {"1.23456789", "0", Id::CALCPLUS, "1.234568"},
        {"123456789012345.5", "0.0", Id::CALCPLUS, "123456789012345."}, // 16 characters
        {"1,5", "1", Id::CALCPLUS, "2"},            // "," ends the number
        {"-0.4", "0", Id::CALCPLUS, "-0.4"},
        {"inf", "1", Id::CALCPLUS, "inf"},
        {"1", "0", Id::CALCDIV, "inf"},             // division by zero is no failure
        {"-1", "0", Id::CALCDIV, "-inf"},
        {"1.5", "0", Id::CALCDIV, "inf"},
        {"1e308", "10", Id::CALCMULT, "inf"},
    };
    // Unlike doIf, calcInto takes a number with other characters after it, so "2px" counts as 2
    // here but would make a comparison go by text. It also works in double precision, where 1e20
    // is finite and 1e308 * 10 is not.
    for (const CalcCase &c : cases)
        EXPECT_EQ(calc(c.left, c.right, c.id), c.expected) << '"' << c.left << "\" \"" << c.right << "\" id 0x" << std::hex << c.id;
    // Not-a-number prints without a sign on every target.
    const CalcCase nans[] = {
        {"0", "0", Id::CALCDIV, "nan"},
        {"0.00", "0", Id::CALCDIV, "nan"},
        {"-0", "0", Id::CALCDIV, "nan"},
        {"inf", "inf", Id::CALCMIN, "nan"},
        {"-inf", "0", Id::CALCMULT, "nan"},
        {"nan", "1", Id::CALCPLUS, "nan"},
        {"-nan", "1.5", Id::CALCPLUS, "nan"},
    };
    for (const CalcCase &c : nans) EXPECT_EQ(calc(c.left, c.right, c.id), c.expected) << c.left << ' ' << c.right;
    // A comparison's ID is no arithmetic command, so calcInto fails even though both operands are
    // numbers, and as the next line shows it logs nothing.
    EXPECT_EQ(calc("1", "1", Id::IFEQ), "(null)");
    EXPECT_EQ(messages(), "");
}

// Whole numbers take a shorter way than other operands; the results must be
// those of the floating-point rules all the same, signs, zeros, inexact
// quotients and the 16-character cut included.
TEST_F(Evaluate, CalcOfWholeNumbersFollowsTheFloatingPointRules) {
    // Chosen for where integer arithmetic and doubles part: 0 * -3 must print "-0", and 99999999 *
    // 99999999 is 9999999800000001, which lies above 2^53 and becomes 9999999800000000 as a
    // double. Leading zeros, a plus sign and a trailing space test how the digits are read, and
    // lengths of seven and eight digits lie side by side.
    const char *const operands[] = {"0", "00", "1", "7", "10", "0000012", "999", "1234567", "9999999",
                                    "10000000", "99999999", "-3", "-0", "+4", "3 ", ""};
    const uint32_t ids[] = {Id::CALCPLUS, Id::CALCMIN, Id::CALCMULT, Id::CALCDIV};
    for (const char *l : operands) {
        for (const char *r : operands) {
            for (uint32_t id : ids) {
                // An empty operand is no number: it would give a warning and "(null)" instead of a
                // result to compare.
                if (!*l || !*r) continue;
                // The expected text is worked out independently of calcInto, with the C library's
                // strtod, plain double arithmetic and "%.0f", since no operand here has a decimal
                // point.
                double a = strtod(l, nullptr), b = strtod(r, nullptr);
                double v = id == Id::CALCPLUS ? a + b : id == Id::CALCMIN ? a - b : id == Id::CALCMULT ? a * b : a / b;
                // Room for 16 characters and the terminating null, so snprintf itself applies the
                // 16-character cut.
                char expected[17];
                snprintf(expected, sizeof expected, "%.0f", v);
                // Not-a-number is the one value that differs from itself. It arises here from
                // dividing a zero by a zero.
                if (v != v) snprintf(expected, sizeof expected, "nan"); // without the sign of the target's
                EXPECT_EQ(calc(l, r, id), expected) << '"' << l << "\" \"" << r << "\" id 0x" << std::hex << id;
            }
        }
    }
}

// Products and quotients whose exact value lies so close to halfway between
// two doubles that rounding twice (as 32-bit x86's x87 unit does when it
// computes in extended precision) gives the other neighbour: every target
// prints the digits of the correctly rounded result, those of x86-64.
TEST_F(Evaluate, CalcRoundsOnceOnEveryTarget) {
    // Cutting the digits instead of rounding them makes a difference in the last bit visible.
    // Doubles near 169294111022.1 lie about 0.00003 apart, so the neighbour just below would print
    // as ".0" instead of ".1". The divisors carry six decimals to ask for as many digits as
    // possible, and the 16-character limit then leaves three or four: "23578543066.7092".
    const struct {
        const char *left, *right;
        uint32_t id;
        const char *result;
    } cases[] = {
        {"-6287361", "-26926.1", Id::CALCMULT, "169294111022.1"},
        {"3144808", "2090.85", Id::CALCMULT, "6575321806.80"},
        {"-6288801", "6887.6", Id::CALCMULT, "-43314745767.5"},
        {"4895838", "-3357.43", Id::CALCMULT, "-16437433376.33"},
        {"6285531", "-3706.79", Id::CALCMULT, "-23299143455.49"},
        {"7685549", "1460.31", Id::CALCMULT, "11223284060.19"},
        {"1311030", "43314.2", Id::CALCMULT, "56786215625.9"},
        {"5254080", "2213.79", Id::CALCMULT, "11631429763.19"},
        {"6290671", "-33767.1", Id::CALCMULT, "-212417716724.1"},
        {"3510845062633", "148.900000", Id::CALCDIV, "23578543066.7092"},
        {"7405674670967", "85.400000", Id::CALCDIV, "86717502001.9554"},
        {"7177970354414", "185.600000", Id::CALCDIV, "38674409237.1444"},
        {"5069029855375", "120.200000", Id::CALCDIV, "42171629412.4375"},
        {"7170603965741", "51.800000", Id::CALCDIV, "138428647987.277"},
        {"2547600666669", "54.600000", Id::CALCDIV, "46659352869.3956"},
    };
    for (const auto &c : cases) EXPECT_EQ(calc(c.left, c.right, c.id), c.result) << c.left << " " << c.right;
}

TEST_F(Evaluate, CalcWithAnOperandThatIsNoNumberWarnsAndGivesNothing) {
    // The left operand is checked first and its failure ends the call, so "abc" with "x" logs a
    // single warning, about the 1st operator. The operand is quoted as it stands, which leaves two
    // spaces in a row for an empty text and three for a blank.
    struct Bad {
        const char *left;
        const char *right;
        const char *message;
    } cases[] = {
        {"abc", "1", "page.html, near line 7: Warning: 1st operator abc of calc is no valid number in current context\n"},
        {"", "1", "page.html, near line 7: Warning: 1st operator  of calc is no valid number in current context\n"},
        {"abc", "x", "page.html, near line 7: Warning: 1st operator abc of calc is no valid number in current context\n"},
        {"1", "abc", "page.html, near line 7: Warning: 2nd operator abc of calc is no valid number in current context\n"},
        {"1", ".", "page.html, near line 7: Warning: 2nd operator . of calc is no valid number in current context\n"},
        {"1", " ", "page.html, near line 7: Warning: 2nd operator   of calc is no valid number in current context\n"},
    };
    for (const Bad &c : cases) {
        std::string before = messages();
        EXPECT_EQ(calc(c.left, c.right, Id::CALCPLUS), "(null)") << c.left << " " << c.right;
        EXPECT_EQ(messages(), before + c.message);
    }
}

// Makes the process's locale one whose decimal point is a comma, generating
// it below the scratch root when the system has none; false if impossible.
bool useCommaLocale(std::string *why) {
    // Callers skip their test when this returns false and show the reason stored in why. On
    // success LC_ALL and, for a generated locale, LOCPATH stay set in the environment along with
    // the locale itself.
    const char *name = "de_DE.UTF-8";
    // LC_ALL outranks LANG and the other LC_ variables, so setlocale with an empty name picks this
    // locale, both here and in any later call of that kind in the process.
    setenv("LC_ALL", name, 1);
    if (!setlocale(LC_ALL, "")) {
        // With a null buffer glibc's getcwd allocates the path itself, hence the free below. The
        // directory name must contain a slash, or localedef would take it for the name of an
        // installed locale rather than for an output path.
        char *cwd = getcwd(nullptr, 0);
        std::string dir = std::string(cwd ? cwd : ".") + "/locales";
        free(cwd);
        // localedef is the build machine's; a big-endian target under
        // emulation needs its locale files in its own byte order.
        const char *order = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? " --big-endian" : "";
        // The last path component is the locale's full name, because the C library looks for a
        // directory of that name below LOCPATH. Both output streams are dropped, so the exit
        // status is what tells success from failure.
        std::string cmd = "mkdir -p " + dir + " && localedef" + order + " -i de_DE -f UTF-8 " + dir + "/" + name +
                          " >/dev/null 2>&1";
        if (system(cmd.c_str()) != 0) {
            *why = "localedef could not build de_DE.UTF-8 (install the locales package)";
            return false;
        }
        // This must come before the second setlocale, which finds the generated files through it.
        setenv("LOCPATH", dir.c_str(), 1);
        if (!setlocale(LC_ALL, "")) {
            *why = "setlocale refused the generated de_DE.UTF-8";
            return false;
        }
    }
    // A successful setlocale does not prove that the numeric rules changed, as a C library may
    // accept a name without having its data. Without this check the locale tests could pass while
    // still running with a point.
    if (localeconv()->decimal_point[0] != ',') {
        *why = "de_DE.UTF-8 has no comma decimal point here";
        return false;
    }
    return true;
}

TEST_F(Evaluate, NumbersUseAPointWhateverTheHostLocale) {
    std::string why;
    if (!useCommaLocale(&why)) GTEST_SKIP() << why;

    EXPECT_EQ(doIf("1.5", "1.50", Id::IFEQ), 1);
    EXPECT_EQ(doIf("1.5", "1", Id::IFGT), 1);
    // Were the comma read as a decimal point, 1,5 and 1,50 would be equal and the result 1. As
    // texts they differ in length.
    EXPECT_EQ(doIf("1,5", "1,50", Id::IFEQ), 0); // not numbers: string order
    EXPECT_EQ(calc("1.25", "2.5", Id::CALCPLUS), "3.75");
    EXPECT_EQ(calc("2.00", "3", Id::CALCDIV), "0.66");
    // Reading stops at the comma, so this is 1 + 1. Taken as 1.5 the operand would give a result
    // other than "2".
    EXPECT_EQ(calc("1,5", "1", Id::CALCPLUS), "2");
    EXPECT_EQ(calc("1e20", "0", Id::CALCPLUS), "1000000000000000");

    // The host's own formatting still follows its locale.
    char text[16];
    // These two checks show that the comma locale is still in force after the calls above, so
    // their results do not come from a locale that had been switched to "C" and left there.
    snprintf(text, sizeof text, "%.1f", 1.5);
    EXPECT_STREQ(text, "1,5");
    EXPECT_EQ(strtod("1,5", nullptr), 1.5);
    EXPECT_EQ(messages(), "");
}

// A whole run in the comma locale: the page shows points.
class EvaluateLocale : public ZqTest {};

TEST_F(EvaluateLocale, PageNumbersUseAPoint) {
    std::string why;
    if (!useCommaLocale(&why)) GTEST_SKIP() << why;
    std::string page;
    // The same rules reached through page text: "1,5" is no number and differs from "1.5" as text,
    // 2.00 / 3 is cut to "0.66", and in the loop "0.5" brings one decimal, so 2 * 0.5 prints as
    // "1.0".
    EXPECT_EQ(renderText("<? calc + 1.25 2.5 ?>|<? gt 1.5 1.25 ?>|<? eq 1,5 1.5 ?>|<? calc / 2.00 3 ?>|"
                         "<? repeat [ 1 2 ] '<? calc * $0 0.5 ?> ' ?>",
                         &page),
              0);
    EXPECT_EQ(page, "3.75|1|0|0.66|0.5 1.0 ");
}

// The evaluators' results as the executor uses them, on command trees built by
// hand: loop ranges, numbered variables, if parts and calc output.
struct Elem {
    // The kind tells which of the other two members counts: cmd for ELEM_CMD, otherwise text. The
    // unused one is null.
    uint32_t kind;
    const char *text;
    Cmd *cmd;
};
// Shorthands for the elements of an argument: literal text, a numbered variable given without its
// "$", so "0" means $0, and a nested command.
Elem T(const char *s) { return {ELEM_TEXT, s, nullptr}; }
Elem N(const char *s) { return {ELEM_NUMVAR, s, nullptr}; }
Elem C(Cmd *c) { return {ELEM_CMD, nullptr, c}; }

Arg *A(std::vector<Elem> elems) {
    // An empty list leaves this null, the same as an absent argument.
    Arg *a = nullptr;
    // addArgElem puts each new element in front, so going from the last to the first yields the
    // order in which the list is written. Texts are copied to the heap, whereas a command goes in
    // as the pointer itself: it becomes part of the tree and must not be put into a second one.
    for (auto it = elems.rbegin(); it != elems.rend(); ++it)
        a = addArgElem(a, it->kind, it->kind == ELEM_CMD ? static_cast<void *>(it->cmd) : zqStrdup(it->text));
    return a;
}

// A command as the grammar builds it, its shape decided.
Cmd *built(uint32_t id, void *param, Arg *a1, Arg *a2, Arg *a3, Arg *a4) {
    // A null result of createCmd is passed on to the caller, and shapeCmd is called only for a
    // command that exists.
    Cmd *cmd = createCmd(id, param, a1, a2, a3, a4);
    if (cmd) shapeCmd(cmd);
    return cmd;
}

// A repeat as the grammar builds it; a null bracket is an empty argument.
Cmd *repeat(uint32_t id, const char *lower, const char *upper, const char *bracket, Arg *body) {
    // A null bracket makes getRepeatUpBound log its error at this point, while the tree is being
    // built, and the command then carries a null parameter instead of a flag. The lower bound,
    // upper bound and body are its first three arguments.
    int32_t *flag = getRepeatUpBound(bracket ? A({T(bracket)}) : nullptr);
    return built(id, flag, A({T(lower)}), A({T(upper)}), body, nullptr);
}

// Prints the loop index and a space, so a page such as "1 2 3 " shows which indexes the loop went
// through and in what order.
Arg *indexBody() { return A({N("0"), T(" ")}); }

class EvaluateRun : public Evaluate {
protected:
    void SetUp() override {
        Evaluate::SetUp();
        // An anonymous file in memory takes the output. Unlike a pipe it cannot fill up and block
        // the writer, and its size can be asked for after a run.
        out = memfd_create("out", 0);
        inpr->outputFd = out;
    }
    void TearDown() override {
        close(out);
        Evaluate::TearDown();
    }
    // Runs a top-level command and returns what it wrote since the last call.
    std::string run(Cmd *cmd) {
        // The command is destroyed after its run, so callers build a fresh tree for each call and
        // must not use the pointer again.
        EXPECT_EQ(executeCmd(cmd, 1), 0);
        destroyCmd(&cmd);
        // Every loop body that was entered must have been left again, or the next command would
        // start inside a leftover one.
        EXPECT_EQ(inpr->bodyDepth, -1);
        // Output is buffered, so it has to be written to the file before its size is taken.
        zqFlushOut();
        off_t size = lseek(out, 0, SEEK_END);
        std::string page(static_cast<size_t>(size), '\0');
        // pread reads from offset 0 whatever the file position, which lseek has just moved to the
        // end. A short read or a failed truncation would falsify the comparisons that follow,
        // hence the abort.
        if (size > 0 && pread(out, &page[0], page.size(), 0) != size) abort();
        if (ftruncate(out, 0) != 0) abort();
        // Truncating does not move the file position. Without this step the next run would write
        // at the old offset and leave a stretch of zero bytes before its output.
        lseek(out, 0, SEEK_SET);
        return page;
    }
    int out = -1;
};

TEST_F(EvaluateRun, CompiledOperandsGiveTheResultsOfTheirTexts) {
    // An if or a calc of single elements reads literal whole numbers, words
    // and the loop index without their texts: every pair gives what doIf and
    // calcInto give for the texts, the loop index being the text of $0.
    const char *const texts[] = {"0", "7", "007", " 7", "7.0", "7 ", "+7", "-7", "-0", "1e3", "1000",
                                 "0x10", "16", "9999999", "10000000", "16777216", "16777217",
                                 "123456789012345678", "inf", "nan", "up", "Up", "", " ", "a7", ".5"};
    // These IDs are known to doIf, so its result below is 1 or 0 and the -1 for an unknown ID,
    // which would count as "1", does not occur.
    const uint32_t ids[] = {Id::IFEQ, Id::IFNEQ, Id::IFGT, Id::IFGTE, Id::IFLT, Id::IFLTE, Id::IFAND, Id::IFOR};
    const uint32_t calcs[] = {Id::CALCPLUS, Id::CALCMIN, Id::CALCMULT, Id::CALCDIV};
    for (const char *l : texts) {
        for (const char *r : texts) {
            for (uint32_t id : ids) {
                std::string want = doIf(l, r, id) ? "1" : "0";
                EXPECT_EQ(run(built(id, nullptr, A({T(l)}), A({T(r)}), nullptr, nullptr)), want)
                    << '"' << l << "\" \"" << r << "\" id 0x" << std::hex << id;
                // With parts "1" and "0" the page must equal the printed result of the form
                // without parts, so one expected text covers both ways of running an if.
                EXPECT_EQ(run(built(id, nullptr, A({T(l)}), A({T(r)}), A({T("1")}), A({T("0")}))), want)
                    << '"' << l << "\" \"" << r << "\" id 0x" << std::hex << id;
            }
            for (uint32_t id : calcs) {
                char want[CALC_RESULT_SIZE];
                // On success calcInto returns the length of the text. A failing calc must write
                // nothing, hence the empty string expected for a negative value.
                int32_t n = calcInto(l, r, id, want);
                messages();
                EXPECT_EQ(run(built(id, nullptr, A({T(l)}), A({T(r)}), nullptr, nullptr)),
                          n < 0 ? std::string() : std::string(want, static_cast<size_t>(n)))
                    << '"' << l << "\" \"" << r << "\" id 0x" << std::hex << id;
                messages();
            }
        }
        // The loop index against the text, on both sides, inside a repeat
        // over indexes from -3 to 9.
        for (uint32_t id : ids) {
            // Collects two digits for each of the 13 indexes, the index first as left and then as
            // right operand, in the order in which the loop body below holds its two commands.
            std::string want;
            for (int i = -3; i <= 9; ++i) {
                std::string index = std::to_string(i);
                want += doIf(index.c_str(), l, id) ? "1" : "0";
                want += doIf(l, index.c_str(), id) ? "1" : "0";
            }
            Cmd *left = built(id, nullptr, A({N("0")}), A({T(l)}), nullptr, nullptr);
            Cmd *right = built(id, nullptr, A({T(l)}), A({N("0")}), nullptr, nullptr);
            EXPECT_EQ(run(repeat(Id::REPEATINCL, "-3", "9", "]", A({C(left), C(right)}))), want)
                << '"' << l << "\" id 0x" << std::hex << id;
        }
        for (uint32_t id : calcs) {
            std::string want;
            for (int i = -3; i <= 9; ++i) {
                std::string index = std::to_string(i);
                // A local buffer, which hides the fixture's file descriptor of the same name
                // inside this loop.
                char out[CALC_RESULT_SIZE];
                int32_t n = calcInto(index.c_str(), l, id, out);
                // A failed calc adds nothing, but its space still follows because the body prints
                // that as an element of its own. For "up" the expected page is 13 spaces.
                if (n >= 0) want.append(out, static_cast<size_t>(n));
                want += ' ';
            }
            messages();
            Cmd *calc = built(id, nullptr, A({N("0")}), A({T(l)}), nullptr, nullptr);
            EXPECT_EQ(run(repeat(Id::REPEATINCL, "-3", "9", "]", A({C(calc), T(" ")}))), want)
                << '"' << l << "\" id 0x" << std::hex << id;
            messages();
        }
    }
}

// A calc of the indexes of two loops, the inner index on either side, gives
// what calcInto gives for their texts.
TEST_F(EvaluateRun, IndexesOfTwoLoopsAsOperands) {
    const uint32_t calcs[] = {Id::CALCPLUS, Id::CALCMIN, Id::CALCMULT, Id::CALCDIV};
    for (uint32_t id : calcs) {
        std::string want;
        for (int outer = -1; outer <= 3; ++outer) {
            for (int inner = 0; inner <= 2; ++inner) {
                for (int pair = 0; pair < 2; ++pair) {
                    // Pair 0 is outer with inner and pair 1 inner with outer, matching outerFirst
                    // and innerFirst below. For subtraction the page starts with "-1 1 ": -1 - 0,
                    // then 0 - -1.
                    std::string l = std::to_string(pair ? inner : outer), r = std::to_string(pair ? outer : inner);
                    char out[CALC_RESULT_SIZE];
                    int32_t n = calcInto(l.c_str(), r.c_str(), id, out);
                    if (n >= 0) want.append(out, static_cast<size_t>(n));
                    want += ' ';
                }
            }
        }
        // Inside the inner body $0 is still the outer index and $10 the inner one, so the two
        // commands differ just in the order of their operands.
        Cmd *outerFirst = built(id, nullptr, A({N("0")}), A({N("10")}), nullptr, nullptr);
        Cmd *innerFirst = built(id, nullptr, A({N("10")}), A({N("0")}), nullptr, nullptr);
        Cmd *inner = repeat(Id::REPEATINCL, "0", "2", "]", A({C(outerFirst), T(" "), C(innerFirst), T(" ")}));
        EXPECT_EQ(run(repeat(Id::REPEATINCL, "-1", "3", "]", A({C(inner)}))), want) << std::hex << id;
    }
    EXPECT_EQ(messages(), "");
}

TEST_F(EvaluateRun, RepeatFormsReadAsIntervals) {
    // The brackets work as in interval notation: REPEATINCL is an opening "[" that takes in the
    // lower bound, REPEATEXCL an opening "]" that leaves it out, and a closing "[" leaves out the
    // upper bound. A lower bound above the upper one gives an empty loop, not one that counts
    // down. "]x" includes its bound because its first character is not "[".
    struct Form {
        uint32_t id;
        const char *lower;
        const char *upper;
        const char *bracket;
        const char *page;
    } forms[] = {
        {Id::REPEATINCL, "1", "5", "]", "1 2 3 4 5 "},
        {Id::REPEATEXCL, "1", "5", "]", "2 3 4 5 "},
        {Id::REPEATINCL, "1", "5", "[", "1 2 3 4 "},
        {Id::REPEATEXCL, "1", "5", "[", "2 3 4 "},
        {Id::REPEATINCL, "5", "1", "]", ""},
        {Id::REPEATEXCL, "5", "1", "]", ""},
        {Id::REPEATINCL, "5", "1", "[", ""},
        {Id::REPEATEXCL, "5", "1", "[", ""},
        {Id::REPEATINCL, "3", "3", "]", "3 "},
        {Id::REPEATINCL, "3", "3", "[", ""},
        {Id::REPEATEXCL, "3", "4", "[", ""},
        {Id::REPEATINCL, "-2", "2", "]", "-2 -1 0 1 2 "},
        {Id::REPEATINCL, " 3x", "+5 ", "]x", "3 4 5 "},
        // the 32-bit limits: the counter neither overflows nor wraps
        {Id::REPEATINCL, "2147483647", "2147483647", "]", "2147483647 "},
        {Id::REPEATINCL, "2147483646", "99999999999", "]", "2147483646 2147483647 "},
        {Id::REPEATEXCL, "2147483647", "2147483647", "]", ""},
        {Id::REPEATEXCL, "2147483646", "2147483647", "]", "2147483647 "},
        {Id::REPEATINCL, "-2147483648", "-2147483648", "]", "-2147483648 "},
        {Id::REPEATINCL, "-2147483648", "-2147483648", "[", ""},
        {Id::REPEATEXCL, "-99999999999", "-2147483647", "[", ""},
        {Id::REPEATINCL, "-99999999999", "-2147483647", "]", "-2147483648 -2147483647 "},
    };
    for (const Form &f : forms)
        EXPECT_EQ(run(repeat(f.id, f.lower, f.upper, f.bracket, indexBody())), f.page)
            << (f.id == Id::REPEATINCL ? "[ " : "] ") << f.lower << " " << f.upper << " " << f.bracket;
    EXPECT_EQ(messages(), "");
}

TEST_F(EvaluateRun, RepeatWithInvalidBoundsCountsFromOrToZero) {
    const std::string lower = "page.html, near line 7: Warning: Lower boundary x of repeat is no valid number in current context\n";
    const std::string upper = "page.html, near line 7: Warning: Upper boundary x of repeat is no valid number in current context\n";
    // An unreadable bound counts as 0 and the loop still runs with it. From 0 to 0 prints "0 " if
    // the lower bound is included and nothing if not, and an upper bound of 0 ends a loop from -2
    // at 0 but leaves one from 1 empty.
    struct Bad {
        uint32_t id;
        const char *lower;
        const char *upper;
        const char *page;
        std::string message;
    } cases[] = {
        {Id::REPEATINCL, "x", "5", "0 ", lower}, // to stays 0
        {Id::REPEATEXCL, "x", "5", "", lower},
        {Id::REPEATINCL, "x", "x", "0 ", lower}, // the upper bound is not looked at
        {Id::REPEATINCL, "0", "x", "0 ", upper},
        {Id::REPEATINCL, "1", "x", "", upper},
        {Id::REPEATINCL, "-2", "x", "-2 -1 0 ", upper},
    };
    for (const Bad &c : cases) {
        std::string before = messages();
        EXPECT_EQ(run(repeat(c.id, c.lower, c.upper, "]", indexBody())), c.page) << c.lower << " " << c.upper;
        EXPECT_EQ(messages(), before + c.message);
    }
}

TEST_F(EvaluateRun, RepeatWithAnEmptyClosingBracketIncludesItsUpperBound) {
    // With no closing bracket the command has a null parameter, which the executor takes as an
    // included upper bound. The error is logged while the command is built, once for each of the
    // two, and does not stop the run.
    EXPECT_EQ(run(repeat(Id::REPEATINCL, "1", "3", nullptr, indexBody())), "1 2 3 ");
    EXPECT_EQ(run(repeat(Id::REPEATEXCL, "1", "3", nullptr, indexBody())), "2 3 ");
    const std::string message = "vexlo - ERROR in getRepeatUpBound: NO MEMORY or missing repeat boundary. (page.html)\n";
    EXPECT_EQ(messages(), message + message);
}

TEST_F(EvaluateRun, NestedRepeatsNumberTheirCounters) {
    // $0 is the outer counter everywhere; $10 the inner one inside the inner body.
    Cmd *inner = repeat(Id::REPEATINCL, "1", "2", "]", A({N("0"), T("."), N("10"), T(",")}));
    // The inner command is finished before the outer one because it becomes an element of the
    // outer body, which from then on holds it.
    Cmd *outer = repeat(Id::REPEATINCL, "3", "5", "]", A({N("0"), T(":"), C(inner), T(";")}));
    EXPECT_EQ(run(outer), "3:3.1,3.2,;4:4.1,4.2,;5:5.1,5.2,;");
    EXPECT_EQ(messages(), "");
}

TEST_F(EvaluateRun, CalcInARepeatBodyAndInAValue) {
    Cmd *sum = built(Id::CALCPLUS, nullptr, A({N("0")}), A({T("0.5")}), nullptr, nullptr);
    EXPECT_EQ(run(repeat(Id::REPEATINCL, "1", "3", "]", A({C(sum), T(" ")}))), "1.5 2.5 3.5 ");
    // the calc result is the text that the if compares
    Cmd *product = built(Id::CALCMULT, nullptr, A({T("0.1")}), A({T("3")}), nullptr, nullptr);
    // The nested calc hands over its cut text, here "0.3", in place of the double product, which
    // is slightly above 0.3.
    EXPECT_EQ(run(built(Id::IFEQ, nullptr, A({C(product)}), A({T("0.3")}), nullptr, nullptr)), "1");
    EXPECT_EQ(run(built(Id::CALCDIV, nullptr, A({T("1")}), A({T("0")}), nullptr, nullptr)), "inf");
    // A calc that fails inside a run leaves its place in the page empty and logs the usual
    // warning, while executeCmd still returns 0, as run() checks.
    EXPECT_EQ(run(built(Id::CALCPLUS, nullptr, A({T("1")}), A({T("abc")}), nullptr, nullptr)), "");
    EXPECT_EQ(messages(), "page.html, near line 7: Warning: 2nd operator abc of calc is no valid number in current context\n");
    // No text from nested values may be left in this buffer once the commands have ended, not even
    // after the failed calc.
    EXPECT_EQ(inpr->argBuffer.length, 0);
}

TEST_F(EvaluateRun, IfPrintsItsResultOrChoosesAPart) {
    // With neither part the if prints 1 or 0. Once there is a then part, a false condition prints
    // the else part, or nothing if that is absent: "1 " differs from "1" as text, so the row with
    // just "yes" gives an empty page.
    struct Form {
        uint32_t id;
        const char *left;
        const char *right;
        const char *thenPart; // null: absent
        const char *elsePart;
        const char *page;
    } forms[] = {
        {Id::IFGT, "10", "9", nullptr, nullptr, "1"},
        {Id::IFGT, "10", "9a", nullptr, nullptr, "0"},
        {Id::IFAND, "1", "0", nullptr, nullptr, "0"},
        {Id::IFOR, "", "x", nullptr, nullptr, "1"},
        {Id::IFEQ, "1.0", "1", "yes", nullptr, "yes"},
        {Id::IFEQ, "1 ", "1", "yes", nullptr, ""},
        {Id::IFEQ, "1 ", "1", "yes", "no", "no"},
        {Id::IFLT, "B", "a", "yes", "no", "yes"},
        {Id::IFOR, "0", "0.0", "yes", "no", "no"},
    };
    for (const Form &f : forms) {
        // An absent part has to be a null argument. An argument holding an empty text would still
        // be a part, and the if would no longer count as one without parts.
        Arg *thenArg = f.thenPart ? A({T(f.thenPart)}) : nullptr;
        Arg *elseArg = f.elsePart ? A({T(f.elsePart)}) : nullptr;
        EXPECT_EQ(run(built(f.id, nullptr, A({T(f.left)}), A({T(f.right)}), thenArg, elseArg)), f.page)
            << '"' << f.left << "\" \"" << f.right << "\" id 0x" << std::hex << f.id;
    }
    EXPECT_EQ(messages(), "");
}

} // namespace
