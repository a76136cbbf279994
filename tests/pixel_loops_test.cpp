// The painting's per-pixel loops on their own: the share table against the division it stands
// for, over whole ranges of values, and the block sums of a row into a screen line.
#include "core/pixel_loops.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/testing/case_name.h"

namespace {

// The share table for these levels and painting constants.
std::vector<std::uint8_t> Shares(std::uint16_t bottom, std::uint16_t top, std::int32_t divisor,
                                 std::uint8_t saturation) {
    auto run = std::make_unique<core::RunState>();
    run->Bottom = bottom;
    run->Top = top;
    core::PaintState paint;
    paint.ScaleDivisor = divisor;
    paint.SaturationStep = saturation;
    return core::BuildShareTable(*run, paint);
}

struct ShareCase {
    const char* name;
    std::uint16_t bottom;
    std::uint16_t top;
    std::uint32_t zoom;
};

void PrintTo(const ShareCase& c, std::ostream* os) {
    *os << c.name;
}

const ShareCase kShareCases[] = {
    {"ZoomOneNarrowRange", 100, 355, 1},
    {"ZoomOneWideRange", 0, 1000, 1},
    {"WholeValueRange", 0, 65535, 1},
    {"DivisorBelowGreyScale", 500, 503, 1},  // 255 / 3: several grey steps per value
    {"RangeOne", 7, 8, 1},
    {"ZoomTwo", 1000, 1396, 2},
    {"ZoomFourteenLargeImage", 20868, 65412, 14},
    {"LargestDivisor", 0, 65535, 181},
    {"TopAtLastValue", 65000, 65535, 3},
};

class ShareTableTest : public testing::TestWithParam<ShareCase> {};

TEST_P(ShareTableTest, EveryValueGetsItsTruncatedQuotient) {
    const ShareCase& c = GetParam();
    const auto divisor = static_cast<std::int32_t>((c.top - c.bottom) * c.zoom * c.zoom);
    const auto saturation = static_cast<std::uint8_t>(255 / (c.zoom * c.zoom));
    const std::vector<std::uint8_t> shares = Shares(c.bottom, c.top, divisor, saturation);

    ASSERT_EQ(shares.size(), 65536u);
    for (std::uint32_t v = 0; v <= 65535; ++v) {
        std::uint32_t expected = 0;
        if (v > c.top) {
            expected = saturation;
        } else if (v >= c.bottom) {
            const auto q = 255 * static_cast<std::int64_t>(v - c.bottom) / divisor;
            expected = static_cast<std::uint32_t>(q & 0xFF);
        }
        ASSERT_EQ(shares[v], expected) << "value " << v;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ShareTableTest, testing::ValuesIn(kShareCases), test::CaseName());

// Chosen values of one table against their literal shares.
struct LandmarkCase {
    const char* name;
    std::uint16_t bottom;
    std::uint16_t top;
    std::int32_t divisor;
    std::uint8_t saturation;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> shares;  // value, its share
};

void PrintTo(const LandmarkCase& c, std::ostream* os) {
    *os << c.name;
}

const LandmarkCase kLandmarkCases[] = {
    {"GreyMappingZoomOne",
     100,
     355,
     255,
     255,
     {{99, 0}, {100, 0}, {101, 1}, {227, 127}, {355, 255}, {356, 255}}},
    // Header levels with Range 0: Bottom itself has no share and no division happens.
    {"RangeZeroGivesBottomNoShare", 300, 300, 0, 63, {{299, 0}, {300, 0}, {301, 63}}},
    {"TopBelowBottomSaturatesFromBottom",
     1000,
     255,
     64791,
     255,
     {{200, 0}, {999, 0}, {1000, 255}, {65535, 255}}},
};

class ShareLandmarkTest : public testing::TestWithParam<LandmarkCase> {};

TEST_P(ShareLandmarkTest, ValuesGetTheirShares) {
    const LandmarkCase& c = GetParam();
    const std::vector<std::uint8_t> shares = Shares(c.bottom, c.top, c.divisor, c.saturation);
    for (const auto& [value, share] : c.shares)
        EXPECT_EQ(shares[value], share) << "value " << value;
}

INSTANTIATE_TEST_SUITE_P(Table, ShareLandmarkTest, testing::ValuesIn(kLandmarkCases),
                         test::CaseName());

TEST(AddRowShares, SumsWholeBlocksAndTheBlockCutShort) {
    std::vector<std::uint8_t> shares(65536, 0);
    for (std::uint32_t v = 0; v < 65536; ++v)
        shares[v] = static_cast<std::uint8_t>(v & 0xFF);
    // Zoom 3 over 7 pixels: blocks of 3, 3 and 1; the line keeps what it held and wraps.
    const std::vector<std::uint16_t> row = {10, 20, 30, 100, 100, 100, 7, 99};
    std::vector<std::uint8_t> line = {1, 250, 0, 42};
    core::AddRowShares(row, 7, 3, shares, line);
    EXPECT_THAT(line, testing::ElementsAre(61, 38, 7, 42));  // 250 + 300 wraps to 38
}

TEST(AddRowShares, EvenZoomAndZoomOne) {
    std::vector<std::uint8_t> shares(65536, 0);
    for (std::uint32_t v = 0; v < 65536; ++v)
        shares[v] = static_cast<std::uint8_t>(v & 0xFF);
    const std::vector<std::uint16_t> row = {1, 2, 3, 4, 5, 6, 0x1FF};
    std::vector<std::uint8_t> line(4, 0);
    core::AddRowShares(row, 7, 2, shares, line);
    EXPECT_THAT(line, testing::ElementsAre(3, 7, 11, 255));
    core::AddRowShares(row, 3, 1, shares, line);
    EXPECT_THAT(line, testing::ElementsAre(4, 9, 14, 255));
}

}  // namespace
