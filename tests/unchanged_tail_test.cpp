// The rule of unchanged tails on its own: for a run of rows and the pixels each may have
// changed, when a tail is taken, for how many rows it is added, and which pixels are left to
// work on one by one.
#include "core/unchanged_tail.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/testing/case_name.h"

namespace {

struct TailCase {
    const char* name;
    std::uint32_t width;
    std::vector<std::uint32_t> changed;  // per row, as the row reader says
    // Per row the pixels before the tail ("10"); "take S" when a tail starts at pixel S;
    // "add S x N" when the tail from S is added for N rows; the last from the final flush.
    std::vector<std::string> events;
};

void PrintTo(const TailCase& c, std::ostream* os) {
    *os << c.name;
}

const TailCase kTailCases[] = {
    {"WholeRowsNeverTakeATail", 4, {4, 4, 4}, {"4", "4", "4", "add 4 x 3"}},
    {"ShortRowsTakeATailOnceTheyHaveCostAWidth",
     10,
     {3, 3, 3, 3},
     {"10", "10", "add 10 x 2", "take 3", "3", "3", "add 3 x 2"}},
    {"RowWritingIntoTheTailStartsANewOne",
     10,
     {0, 0, 0, 5, 2},
     {"10", "10", "add 10 x 2", "take 0", "0", "add 0 x 1", "take 5", "5", "5", "add 5 x 2"}},
    {"MoreThanTheWidthIsTheWidth", 3, {65535, 1}, {"3", "3", "add 3 x 2"}},
    {"NoRows", 5, {}, {}},
};

class UnchangedTailTest : public testing::TestWithParam<TailCase> {};

TEST_P(UnchangedTailTest, TakesAndAddsTheTailAsTheRowsGo) {
    const TailCase& c = GetParam();
    std::vector<std::string> events;
    const auto add = [&](std::uint32_t start, std::uint32_t rows) {
        events.push_back("add " + std::to_string(start) + " x " + std::to_string(rows));
    };
    const auto take = [&](std::uint32_t start) {
        events.push_back("take " + std::to_string(start));
    };
    core::UnchangedTail tail(c.width);
    for (const std::uint32_t changed : c.changed)
        events.push_back(std::to_string(tail.NextRow(changed, add, take)));
    tail.Flush(add);
    tail.Flush(add);  // nothing left to add
    EXPECT_EQ(events, c.events);
}

INSTANTIATE_TEST_SUITE_P(Table, UnchangedTailTest, testing::ValuesIn(kTailCases), test::CaseName());

}  // namespace
