// The painting's per-pixel loops on their own: the share table against the division it stands
// for, over whole ranges of values, and the block sums of a row into a screen line.
#include "core/pixel_loops.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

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
    core::RunState run;
    run.Bottom = c.bottom;
    run.Top = c.top;
    core::PaintState paint;
    paint.ScaleDivisor = static_cast<std::int32_t>((c.top - c.bottom) * c.zoom * c.zoom);
    paint.SaturationStep = static_cast<std::uint8_t>(255 / (c.zoom * c.zoom));
    const std::vector<std::uint8_t> shares = core::BuildShareTable(run, paint);

    ASSERT_EQ(shares.size(), 65536u);
    for (std::uint32_t v = 0; v <= 65535; ++v) {
        std::uint32_t expected = 0;
        if (v > c.top) {
            expected = paint.SaturationStep;
        } else if (v >= c.bottom) {
            const auto q = 255 * static_cast<std::int64_t>(v - c.bottom) / paint.ScaleDivisor;
            expected = static_cast<std::uint32_t>(q & 0xFF);
        }
        ASSERT_EQ(shares[v], expected) << "value " << v;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ShareTableTest, testing::ValuesIn(kShareCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ShareTable, MatchesTheGreyMappingAtItsLandmarks) {
    core::RunState run;
    run.Bottom = 100;
    run.Top = 355;
    core::PaintState paint;
    paint.ScaleDivisor = 255;
    paint.SaturationStep = 255;
    const std::vector<std::uint8_t> shares = core::BuildShareTable(run, paint);
    EXPECT_EQ(shares[99], 0);
    EXPECT_EQ(shares[100], 0);
    EXPECT_EQ(shares[101], 1);
    EXPECT_EQ(shares[227], 127);
    EXPECT_EQ(shares[355], 255);
    EXPECT_EQ(shares[356], 255);
}

TEST(ShareTable, RangeZeroGivesBottomNoShare) {
    core::RunState run;
    run.Bottom = 300;
    run.Top = 300;
    core::PaintState paint;
    paint.ScaleDivisor = 0;
    paint.SaturationStep = 63;
    const std::vector<std::uint8_t> shares = core::BuildShareTable(run, paint);
    EXPECT_EQ(shares[299], 0);
    EXPECT_EQ(shares[300], 0);
    EXPECT_EQ(shares[301], 63);
}

TEST(ShareTable, TopBelowBottomSaturatesEverythingFromBottom) {
    core::RunState run;
    run.Bottom = 1000;
    run.Top = 255;
    core::PaintState paint;
    paint.ScaleDivisor = 64791;
    paint.SaturationStep = 255;
    const std::vector<std::uint8_t> shares = core::BuildShareTable(run, paint);
    EXPECT_EQ(shares[200], 0);
    EXPECT_EQ(shares[999], 0);
    EXPECT_EQ(shares[1000], 255);
    EXPECT_EQ(shares[65535], 255);
}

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
