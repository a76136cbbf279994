// The byte order of plain 16-bit FITS images judged from their pixels: the bundled DOS-era
// sample, DOS-era files and standard files made in code, and the images that give no evidence.
#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "fits/byte_order.h"
#include "fits/fits_reader.h"
#include "tests/testing/case_name.h"
#include "tests/testing/fits_file.h"
#include "tests/testing/machine_fixture.h"

namespace {

// A small deterministic noise of 0 to 15 for pixel (x, y).
int Noise(long x, long y) {
    // The remainder is 0 to 15 as long as x and y are not negative. Noise(0, 0) is 0, Noise(1, 0)
    // is 7919 % 16 = 15 and Noise(1, 1) is 112661 % 16 = 5.
    return static_cast<int>((x * 7919 + y * 104729 + x * y * 13) % 16);
}

// One image and the verdict expected for it. The row holds a function rather than a finished file,
// because the folder to write into exists only once the test for that row runs.
struct ByteOrderCase {
    const char* name;
    // Writes the file into the folder and answers its name there.
    std::function<std::string(const test::TempDir&)> make;
    fits::ByteOrder expected;
};

std::string StandardFile(const test::TempDir& dir, std::function<double(long, long)> pixel,
                         long width = 300, long height = 200) {
    test::FitsImage image{.bitpix = 16, .axes = {width, height}, .pixel = std::move(pixel)};
    test::WriteFitsImage(dir, "IMAGE.fit", image);
    return "IMAGE.fit";
}

// Pixels are unsigned here, while the standard file holds signed ones, so this helper can take
// values above 32767.
std::string DosEraFile(const test::TempDir& dir, std::function<std::uint16_t(int, int)> pixel,
                       std::uint16_t width = 300, std::uint16_t height = 200) {
    test::FitsBlocks::ViewerImage(width, height, pixel).WriteTo(dir, "IMAGE.fit");
    return "IMAGE.fit";
}

// Neighbouring pixels of a picture are close in value, and swapping the bytes spreads them apart.
// In DosEraDarkSky the noise values 0 and 15 give pixels 20 and 35, which differ by 15; swapped
// they are 5120 and 8960, which differ by 3840.
const ByteOrderCase kByteOrderCases[] = {
    {"BundledSample",
     [](const test::TempDir& dir) {
         dir.Write("galaxy.fit",
                   test::ReadFileBytes(std::string(GREYVIEW_SOURCE_DIR) + "/samples/galaxy.fit"));
         return std::string("galaxy.fit");
     },
     fits::ByteOrder::kDosEra},
    {"DosEraSkyGradient",
     [](const test::TempDir& dir) {
         return DosEraFile(dir, [](int x, int y) {
             return static_cast<std::uint16_t>(400 + x + 2 * y + Noise(x, y));
         });
     },
     fits::ByteOrder::kDosEra},
    {"DosEraDarkSky",
     [](const test::TempDir& dir) {
         return DosEraFile(
             dir, [](int x, int y) { return static_cast<std::uint16_t>(20 + Noise(x, y)); });
     },
     fits::ByteOrder::kDosEra},
    {"DosEraBrightSky",
     [](const test::TempDir& dir) {
         // At most 40000 + 30 * 15 = 40450, which fits 16 unsigned bits.
         return DosEraFile(dir, [](int x, int y) {
             return static_cast<std::uint16_t>(40000 + 30 * Noise(x, y));
         });
     },
     fits::ByteOrder::kDosEra},
    {"StandardSkyGradient",
     [](const test::TempDir& dir) {
         return StandardFile(dir, [](long x, long y) {
             return static_cast<double>(1000 + 3 * x + y + Noise(x, y));
         });
     },
     fits::ByteOrder::kStandard},
    {"StandardAroundZero",
     [](const test::TempDir& dir) {
         // Values from -8 to 7 cross zero. Pixels -1 and 0 are 1 apart as signed numbers, but
         // 65535 apart when read as unsigned with the least significant byte first.
         return StandardFile(dir, [](long x, long y) { return Noise(x, y) - 8.0; });
     },
     fits::ByteOrder::kStandard},
    {"StandardBrightStars",
     [](const test::TempDir& dir) {
         // Stars add steps of nearly 30000, but just on one row in 40, so the small noise of the
         // other rows has to outweigh them.
         return StandardFile(dir, [](long x, long y) {
             return (x % 50 == 0 && y % 40 == 0) ? 30000.0 : 200.0 + Noise(x, y);
         });
     },
     fits::ByteOrder::kStandard},
    {"FlatImage",
     [](const test::TempDir& dir) {
         // The differences are 0 in both orders, so neither can win.
         return DosEraFile(dir, [](int, int) { return std::uint16_t{5}; });
     },
     fits::ByteOrder::kUndecided},
    {"OneColumn",
     [](const test::TempDir& dir) {
         // Pixels differ down the column, yet pairs are taken along a row, and a row of one pixel
         // has none.
         return DosEraFile(
             dir, [](int, int y) { return static_cast<std::uint16_t>(y); }, 1, 100);
     },
     fits::ByteOrder::kUndecided},
};

class ByteOrderTest : public testing::TestWithParam<ByteOrderCase> {};

TEST_P(ByteOrderTest, NeighboursDifferLessInTheFilesOrder) {
    GREYVIEW_REQUIRE(test::kHaveCfitsio, "libcfitsio-dev");
    test::MachineFixture m;
    const std::string name = GetParam().make(m.dir);
    fits::FitsReader reader(m.pc.dos);
    // The weighing reads rows through the open reader, so a refused header has to stop the test
    // here.
    ASSERT_TRUE(reader.ReadFitsHeader(name));
    const fits::ByteOrderEvidence evidence = fits::WeighByteOrder(reader);
    EXPECT_EQ(fits::Verdict(evidence), GetParam().expected) << fits::EvidenceText(evidence);
    reader.CloseFits();
}

INSTANTIATE_TEST_SUITE_P(Table, ByteOrderTest, testing::ValuesIn(kByteOrderCases),
                         test::CaseName());

TEST(ByteOrderEvidence, SumsBothReadingsOfEachPair) {
    // Pixels 1, 3, 2 stored least significant byte first: 01 00, 03 00, 02 00. Read the other
    // way they are 256, 768, 512.
    fits::ByteOrderEvidence evidence;
    // Three pixels make two pairs: 2 + 1 = 3 in one order, 512 + 256 = 768 in the other.
    fits::AddRowEvidence(std::vector<std::uint8_t>{1, 0, 3, 0, 2, 0}, evidence);
    EXPECT_EQ(evidence.dos_era, 3u);
    EXPECT_EQ(evidence.standard, 768u);
    EXPECT_EQ(evidence.pairs, 2u);
    EXPECT_EQ(evidence.rows, 1u);
    // Most significant byte first the pixels are signed: FF FF (-1) next to 00 01 (1) is 2 apart;
    // least significant first they are 65535 and 256.
    fits::AddRowEvidence(std::vector<std::uint8_t>{0xFF, 0xFF, 0x00, 0x01}, evidence);
    // The second row is added to the totals of the first: 768 + 2 = 770.
    EXPECT_EQ(evidence.standard, 770u);
    EXPECT_EQ(evidence.dos_era, 3u + 65279u);
    // The averages are taken over the 3 pairs: 65282 / 3 = 21760.7 and 770 / 3 = 256.7.
    EXPECT_EQ(fits::EvidenceText(evidence),
              "neighbouring pixels differ by 21760.7 on average read least significant byte "
              "first, by 256.7 most significant byte first (2 rows, 3 pairs)");
}

// Up to 64 rows are sampled, numbered from 1, while the sample index counts from 0. The first
// sample is row 1 and the last is the last row.
TEST(ByteOrderEvidence, RowsSpreadFromFirstToLast) {
    EXPECT_EQ(fits::EvidenceRowCount(10), 10);
    EXPECT_EQ(fits::EvidenceRow(10, 9), 10);
    EXPECT_EQ(fits::EvidenceRowCount(5000), 64);
    EXPECT_EQ(fits::EvidenceRow(5000, 0), 1);
    EXPECT_EQ(fits::EvidenceRow(5000, 63), 5000);
    // The product is divided last and truncated: 159968 / 63 = 2539, so this is row 2540.
    EXPECT_EQ(fits::EvidenceRow(5000, 32), 1 + 4999 * 32 / 63);
}

}  // namespace
