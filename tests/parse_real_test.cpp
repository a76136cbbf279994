// Decimal text to extended reals: the grammar, exactness where header values need it, and
// texts that are no number at all.
#include "input/parse_real.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "tests/testing/case_name.h"

namespace {

// Feeds texts to input::ParseReal and compares the long double that comes back. The table pairs a
// text with its value, and the parameterised test compares the two exactly, with no tolerance; the
// plain tests after it cover infinities, very long digit runs and the sign of zero. A text that is
// no number is expected to give 0.0L, the same as a genuine zero, so the result alone does not
// tell the two apart.
struct ParseRealCase {
    const char* name;
    // A std::string and not a char pointer, because one row holds a NUL byte that must reach the
    // parser along with the characters before it.
    std::string text;
    long double expected;
};

void PrintTo(const ParseRealCase& c, std::ostream* os) {
    *os << c.name;
}

// The expected values are long double literals, so the 0.1 row passes just when the result is the
// nearest long double; a detour through double would miss it.
const ParseRealCase kParseRealCases[] = {
    {"Integer", "65535", 65535.0L},
    {"HalfAboveOdd", "511.5", 511.5L},
    {"HalfAboveEven", "510.5", 510.5L},
    {"ExponentLower", "1e3", 1000.0L},
    {"ExponentUpper", "1E3", 1000.0L},
    {"ExponentWithSigns", "+25e-1", 2.5L},
    {"ExponentPlus", "7e+2", 700.0L},
    {"Negative", "-1", -1.0L},
    {"PlusSign", "+12", 12.0L},
    {"LeadingBlanksSkipped", "   42", 42.0L},
    {"PointAfterDigits", "5.", 5.0L},
    {"PointBeforeEveryDigit", ".7", 0.7L},
    {"NegativePointFirst", "-.25", -0.25L},
    {"PointThenExponent", "5.e2", 500.0L},
    {"TenthRoundedOnce", "0.1", 0.1L},
    {"LeadingZerosAreNotSignificant", "0000000000000000000000000012.5", 12.5L},
    {"ZerosAfterThePoint", "0.000000000000000000000000000000125e30", 0.125L},
    {"NineteenDigitsExact", "1234567890123456789", 1234567890123456789.0L},
    {"DigitsBeyondNineteenStillScale", "12345678901234567890123", 12345678901234567890123.0L},
    {"ZeroWithExponent", "0e99999", 0.0L},
    {"TrailingBlankIsNoNumber", "512 ", 0.0L},
    {"TabIsNotSkipped", "\t5", 0.0L},
    {"Empty", "", 0.0L},
    {"BlanksOnly", "   ", 0.0L},
    {"SignOnly", "-", 0.0L},
    {"PointOnly", ".", 0.0L},
    {"SignAndPoint", "+.", 0.0L},
    {"ExponentWithoutDigits", "1e", 0.0L},
    {"ExponentSignWithoutDigits", "1e-", 0.0L},
    {"ExponentWithoutMantissa", "e5", 0.0L},
    {"TwoPoints", "1.2.3", 0.0L},
    {"TwoSigns", "--1", 0.0L},
    {"BlankAfterSign", "- 1", 0.0L},
    {"LetterAfterDigits", "12a", 0.0L},
    {"CommaIsNoDecimalPoint", "1,5", 0.0L},
    {"HexadecimalIsNoNumber", "0x10", 0.0L},
    {"HexadecimalRealIsNoNumber", "0x1p3", 0.0L},
    {"InfinityIsNoNumber", "inf", 0.0L},
    {"InfinityWordIsNoNumber", "Infinity", 0.0L},
    {"NanIsNoNumber", "nan", 0.0L},
    {"DecimalExponentOnly", "1e3.5", 0.0L},
    {"NulInsideIsNoNumber", std::string("12\0", 3), 0.0L},
};

class ParseRealTest : public testing::TestWithParam<ParseRealCase> {};

TEST_P(ParseRealTest, MatchesTable) {
    EXPECT_EQ(input::ParseReal(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ParseRealTest, testing::ValuesIn(kParseRealCases),
                         test::CaseName());

TEST(ParseReal, HugeExponentsGiveInfinityOrZeroWithoutOverflow) {
    // The exponent's twenty nines do not fit a 64-bit integer, so it cannot simply be accumulated
    // in one.
    EXPECT_EQ(input::ParseReal("1e99999999999999999999"),
              std::numeric_limits<long double>::infinity());
    EXPECT_EQ(input::ParseReal("-9e5000"), -std::numeric_limits<long double>::infinity());
    EXPECT_EQ(input::ParseReal("1e-99999999999999999999"), 0.0L);
    EXPECT_EQ(input::ParseReal("5e-6000"), 0.0L);
}

TEST(ParseReal, LongDigitRunsKeepTheirMagnitude) {
    const long double big = input::ParseReal(std::string(255, '9'));
    // Compared through the logarithm: 255 nines lie just below 10^255.
    EXPECT_NEAR(static_cast<double>(std::log10(big)), 255.0, 1e-12);
    const long double third = input::ParseReal("0." + std::string(253, '3'));
    EXPECT_NEAR(static_cast<double>(third), 1.0 / 3.0, 1e-15);
    // Runs far longer than any exponent the format has: the digits and the exponent still
    // make up for each other.
    EXPECT_EQ(input::ParseReal("0." + std::string(200000, '0') + "1"), 0.0L);
    // The digits stand for 125 x 10^-200003, so the exponent 200004 leaves 125 x 10 = 1250.
    // Cutting off either part on its own would lose the value.
    EXPECT_EQ(input::ParseReal("0." + std::string(200000, '0') + "125e200004"), 1250.0L);
    EXPECT_EQ(input::ParseReal("1" + std::string(200000, '0') + "e-199998"), 100.0L);
}

TEST(ParseReal, SignOfZeroDoesNotMatter) {
    // Negative zero compares equal to zero, so either sign passes.
    EXPECT_EQ(input::ParseReal("-0"), 0.0L);
    EXPECT_EQ(input::ParseReal("-0.0e7"), 0.0L);
}

}  // namespace
