/*
 * Checks a table of widths and values against the exact text FormatNumber returns. The width is a
 * minimum: shorter numbers are padded with spaces on the left, longer ones stay whole.
 */
#include "core/format_number.h"

#include <gtest/gtest.h>

#include "tests/testing/case_name.h"

namespace {

struct FormatNumberCase {
    const char* name;
    std::uint8_t width;
    std::int32_t value;
    std::string expected;
};

void PrintTo(const FormatNumberCase& c, std::ostream* os) {
    *os << c.name;
}

// The sign counts towards the width: -12 in 5 gets two spaces. INT32_MIN has no positive 32-bit
// counterpart, so plain negation would overflow.
const FormatNumberCase kFormatNumberCases[] = {
    {"PadsSmallValue", 5, 7, "    7"}, {"WiderValueIsNotCut", 5, 100000, "100000"},
    {"ZeroWidthZero", 0, 0, "0"},      {"NegativeKeepsSign", 5, -12, "  -12"},
    {"ExactWidth", 5, 65532, "65532"}, {"MostNegative", 3, INT32_MIN, "-2147483648"},
};

class FormatNumberTest : public testing::TestWithParam<FormatNumberCase> {};

TEST_P(FormatNumberTest, MatchesTable) {
    EXPECT_EQ(core::FormatNumber(GetParam().width, GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, FormatNumberTest, testing::ValuesIn(kFormatNumberCases),
                         test::CaseName());

}  // namespace
