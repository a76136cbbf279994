// Automatic display levels from the histogram of whole camera images on real files.
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/program_driver.h"
#include "tests/testing/camera_file.h"
#include "tests/testing/case_name.h"
#include "tests/testing/machine_fixture.h"

namespace {

// A camera image on a fresh PC, its header read by the driver, ready for the levels.
struct LevelsRun {
    explicit LevelsRun(const test::CameraFile& image) {
        image.WriteTo(m.dir, "image.cam");
        EXPECT_EQ(
            m.pc.dos.Execute([&] { EXPECT_TRUE(driver.camera.ReadCameraHeader("image.cam")); }), 0);
    }

    int FindAutoLevels() {
        return m.pc.dos.Execute([&] { driver.FindAutoLevels(); });
    }

    test::MachineFixture m;
    core::ProgramDriver driver{m.pc};
};

// `count` copies of `value`, for pixel lists.
std::vector<std::uint16_t> Repeat(std::size_t count, std::uint16_t value) {
    return std::vector<std::uint16_t>(count, value);
}

std::vector<std::uint16_t> Join(std::vector<std::uint16_t> a, const std::vector<std::uint16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct LevelsCase {
    const char* name;
    std::uint16_t width;
    std::uint16_t height;
    std::vector<std::uint16_t> pixels;  // row by row, whole rows
    std::uint16_t bottom;
    std::uint16_t top;
    std::uint16_t range;
};

void PrintTo(const LevelsCase& c, std::ostream* os) {
    *os << c.name;
}

const LevelsCase kLevelsCases[] = {
    {"FlatImage", 10, 10, Repeat(100, 1000), 1000, 1004, 4},
    {"CrossingInBinZeroIsPassedOver", 10, 10, Join(Repeat(30, 2), Repeat(70, 400)), 4, 400, 396},
    {"SinglePixel", 1, 1, {7}, 4, 8, 4},
    {"SinglePixelOfZero", 1, 1, {0}, 4, 8, 4},
    {"TopFromTheLastPixelButOne", 3, 1, {5, 9, 9}, 4, 8, 4},
    {"FewPixelsGiveTheFirstNonEmptyBin", 2, 1, {20, 100}, 20, 24, 4},
    {"LowerBoundNeedsMoreThanAQuarter", 4, 1, {0, 100, 200, 300}, 100, 200, 100},
    {"UpperBoundNeedsOnlyItsThreshold", 4, 1, {100, 100, 100, 300}, 100, 104, 4},
    {"WhiteImageEndsInTheLastBin", 10, 10, Repeat(100, 65535), 65532, 255, 259},
    {"LowerCrossingInTheLastBin", 4, 1, {0, 65533, 65534, 65535}, 65532, 255, 259},
    {"ValuesOfOneBinShareIt", 4, 1, {1000, 1001, 1002, 1003}, 1000, 1004, 4},
    {"ZeroWidthCountsNothing", 0, 10, {}, 0, 255, 255},
    {"ZeroHeightCountsNothing", 10, 0, {}, 0, 255, 255},
    // 70000 pixels of one value in an image of 80000: a 16-bit counter would hold 4464.
    {"CountersDoNotWrap", 400, 200, Join(Repeat(70000, 1000), Repeat(10000, 5000)), 1000, 5000,
     4000},
    // HighCount 429956, not 429957: the bin after Bottom's already reaches it.
    {"ThresholdProductInExtendedPrecision", 400, 1075, Join(Repeat(429956, 100), Repeat(44, 200)),
     100, 104, 4},
};

class LevelsTest : public testing::TestWithParam<LevelsCase> {};

test::CameraFile ImageOf(const LevelsCase& c, bool compressed) {
    test::CameraFile image;
    if (compressed) image.Compressed();
    image.Size(c.width, c.height);
    EXPECT_EQ(c.width == 0 ? 0 : c.pixels.size() % c.width, 0u) << "whole rows only";
    for (std::size_t start = 0; start + c.width <= c.pixels.size() && c.width > 0;
         start += c.width) {
        image.Row(std::span<const std::uint16_t>(c.pixels).subspan(start, c.width));
    }
    return image;
}

TEST_P(LevelsTest, RawAndCompressedRows) {
    const LevelsCase& c = GetParam();
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed rows" : "raw rows");
        LevelsRun r(ImageOf(c, compressed));
        ASSERT_EQ(r.FindAutoLevels(), 0) << r.m.console.error();
        EXPECT_EQ(r.driver.run.Bottom, c.bottom);
        EXPECT_EQ(r.driver.run.Top, c.top);
        EXPECT_EQ(r.driver.run.Range, c.range);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LevelsTest, testing::ValuesIn(kLevelsCases), test::CaseName());

struct ThresholdCase {
    const char* name;
    std::uint16_t width;
    std::uint16_t height;
    std::int64_t low;
    std::int64_t high;
};

void PrintTo(const ThresholdCase& c, std::ostream* os) {
    *os << c.name;
}

const ThresholdCase kThresholdCases[] = {
    // The rows' share is rounded before it meets the width: one less than 0.9999 x 430000.
    {"RowsFirst1075By400", 400, 1075, 107500, 429956},
    {"RowsFirst400By1075", 1075, 400, 107500, 429957},
    {"TenByTen", 10, 10, 25, 99},
    {"SinglePixel", 1, 1, 0, 0},
    {"BelowTenThousandPixelsAllButOne", 99, 101, 2499, 9998},
    {"LargestImage", 65535, 65535, 1073709056, 4294406741},
};

class ThresholdTest : public testing::TestWithParam<ThresholdCase> {};

TEST_P(ThresholdTest, Counts) {
    // A header alone: every row reads as zeros, so the pass ends at once.
    const ThresholdCase& c = GetParam();
    test::CameraFile image;
    image.Size(c.width, c.height);
    LevelsRun r(image);
    ASSERT_EQ(r.FindAutoLevels(), 0);
    EXPECT_EQ(r.driver.levels.LowCount, c.low);
    EXPECT_EQ(r.driver.levels.HighCount, c.high);
}

INSTANTIATE_TEST_SUITE_P(Table, ThresholdTest, testing::ValuesIn(kThresholdCases),
                         test::CaseName());

class ShortFileTest : public testing::TestWithParam<bool> {};

// A file that ends early gives exactly the levels of the file whose missing rows repeat its last
// row, as they read.
TEST_P(ShortFileTest, MissingRowsCountAsTheLastRow) {
    const auto pixel = [](int x, int y) {
        return static_cast<std::uint16_t>(y <= 3 ? 60000 : 8 * x + y % 4);
    };
    test::CameraFile cut;
    test::CameraFile whole;
    for (auto* image : {&cut, &whole}) {
        if (GetParam()) image->Compressed();
        image->Size(300, 200);
    }
    cut.Image(300, 5, pixel);
    whole.Image(300, 200, [&](int x, int y) { return pixel(x, y <= 5 ? y : 5); });
    LevelsRun short_run(cut);
    LevelsRun full_run(whole);
    ASSERT_EQ(short_run.FindAutoLevels(), 0);
    ASSERT_EQ(full_run.FindAutoLevels(), 0);
    EXPECT_EQ(short_run.driver.run.Histogram, full_run.driver.run.Histogram);
    // 197 pixels in each even bin from 2 to 600, 900 at 60000.
    EXPECT_EQ(short_run.driver.run.Bottom, 616);
    EXPECT_EQ(short_run.driver.run.Top, 60000);
    EXPECT_EQ(short_run.driver.run.Range, 59384);
    EXPECT_EQ(full_run.driver.run.Bottom, 616);
    EXPECT_EQ(full_run.driver.run.Top, 60000);
    EXPECT_EQ(short_run.driver.run.CurrentRow, 200);
}

INSTANTIATE_TEST_SUITE_P(Rows, ShortFileTest, testing::Values(false, true),
                         test::RawOrCompressedName());

struct LargestCase {
    const char* name;
    bool compressed;
    std::uint16_t width;  // a coded row holds at most 65535 bytes, so 65534 pixels
    std::uint32_t last_bin;
    std::uint16_t bottom;
    std::uint16_t top;
    std::uint16_t range;
};

void PrintTo(const LargestCase& c, std::ostream* os) {
    *os << c.name;
}

const LargestCase kLargestCases[] = {
    {"Raw", false, 65535, 3 * 65534, 16380, 65528, 49148},
    {"Compressed", true, 65534, 2 * 65534, 16380, 65524, 49144},
};

class LargestTest : public testing::TestWithParam<LargestCase> {};

TEST_P(LargestTest, AnnouncedInAShortFile) {
    // 65535 rows announced, two present: a flat row, then a ramp that every missing row
    // repeats, four pixels a bin (fewer in the last).
    const LargestCase& c = GetParam();
    test::CameraFile image;
    if (c.compressed) image.Compressed();
    image.Size(c.width, 65535);
    image.Image(c.width, 1, [](int, int) { return std::uint16_t{100}; });
    image.Image(c.width, 1, [](int x, int) { return static_cast<std::uint16_t>(x - 1); });
    LevelsRun r(image);
    ASSERT_EQ(r.FindAutoLevels(), 0);
    EXPECT_EQ(r.driver.run.Histogram[0], 4u * 65534u);
    EXPECT_EQ(r.driver.run.Histogram[25], 4u * 65534u + c.width);
    EXPECT_EQ(r.driver.run.Histogram[16382], 4u * 65534u);
    EXPECT_EQ(r.driver.run.Histogram[16383], c.last_bin);
    EXPECT_EQ(r.driver.run.Bottom, c.bottom);
    EXPECT_EQ(r.driver.run.Top, c.top);
    EXPECT_EQ(r.driver.run.Range, c.range);
}

INSTANTIATE_TEST_SUITE_P(Table, LargestTest, testing::ValuesIn(kLargestCases), test::CaseName());

TEST(FindAutoLevels, RewindsTheImageForThePainting) {
    test::CameraFile image;
    image.Size(2, 2).Row({10, 20}).Row({30, 40});
    LevelsRun r(image);
    ASSERT_EQ(r.FindAutoLevels(), 0);
    ASSERT_EQ(r.m.pc.dos.Execute([&] { r.driver.rows.ReadImageRow(); }), 0);
    EXPECT_EQ(r.driver.run.RowBuffer[1], 10);
    EXPECT_EQ(r.driver.run.RowBuffer[2], 20);
}

}  // namespace
