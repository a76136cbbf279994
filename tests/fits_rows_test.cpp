// Rows of an accepted FITS image, by number, byte for byte as the file holds them, and the
// close of the file.
#include <array>
#include <cstdint>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/run_state.h"
#include "fits/fits_reader.h"
#include "tests/testing/case_name.h"
#include "tests/testing/fits_file.h"
#include "tests/testing/machine_fixture.h"

namespace {

using test::FitsBlocks;

// Filler for the row buffer before a read. A byte that still holds it afterwards was not written,
// so test data compared against it has to use other values, as 1 to 12 do in the range test.
constexpr std::uint8_t kUntouched = 0xAA;

struct RowsFixture {
    test::MachineFixture m;
    // Built from m.pc.dos, so m must stay declared above it: members are initialised in the order
    // of their declaration.
    fits::FitsReader fits{m.pc.dos};
    // Longer than the longest row tested here (65535 bytes), so a write past the end of a row
    // lands on filler and can be seen.
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(70000, kUntouched);

    // Writes IMAGE.fit and opens it; the test stops when the header is refused.
    void Open(const FitsBlocks& blocks) {
        blocks.WriteTo(m.dir, "IMAGE.fit");
        ASSERT_TRUE(fits.ReadFitsHeader("IMAGE"));
    }

    bool Read(std::int32_t n) { return fits.ReadFitsRow(n, buffer); }

    // Reads row n inside a run: the exit code (0 when the read returned).
    int ReadInRun(std::int32_t n) {
        // The lambda drops the result of ReadFitsRow, so 0 also comes back when the row number is
        // refused. A test that needs the row itself must look at the buffer as well.
        return m.pc.dos.Execute([&] { fits.ReadFitsRow(n, buffer); });
    }

    // Checks all 70000 bytes, not just the length of one row, so a stray write anywhere in the
    // buffer counts.
    bool BufferUntouched() const {
        for (const std::uint8_t byte : buffer) {
            if (byte != kUntouched) return false;
        }
        return true;
    }
};

// BITPIX 16, 512 pixels (1024 bytes) a row, 4 rows, all bytes zero but those given as
// (offset in the file, value).
FitsBlocks MarkedRows(std::initializer_list<std::pair<std::size_t, std::uint8_t>> marks) {
    // The header takes one block of 2880 bytes, so row n starts at 2880 + (n - 1) x 1024 and the
    // last data byte is at 6975. Marks must lie between 2880 and 6975, since the offset is used as
    // an index without a check.
    FitsBlocks blocks = FitsBlocks::Primary(16, 512, 4);
    blocks.End();
    std::vector<std::uint8_t> data(4 * 1024, 0);
    for (const auto& [offset, value] : marks)
        data[offset - 2880] = value;
    blocks.Data(data).PadData();
    return blocks;
}

// ---- Row numbers.

struct RangeCase {
    const char* name;
    std::int32_t rows;  // NAXIS2
    std::int32_t n;
    bool read;
};

// GoogleTest finds this overload by the type of its argument and prints the case by name in
// failure messages instead of dumping its bytes.
void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr std::int32_t kLowest = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kHighest = std::numeric_limits<std::int32_t>::max();

// With 3 rows the limits are tried on both sides: 0 and 1, 3 and 4. The extreme values would show
// a row number that overflows in the arithmetic. Row -6 of -5 rows is below the row count, so a
// test against the upper limit alone would let it through; the lower limit has to refuse it.
const RangeCase kRangeCases[] = {
    {"RowZero", 3, 0, false},
    {"FirstRow", 3, 1, true},
    {"LastRow", 3, 3, true},
    {"PastTheLastRow", 3, 4, false},
    {"NegativeRow", 3, -1, false},
    {"LowestRow", 3, kLowest, false},
    {"HighestRow", 3, kHighest, false},
    {"NoRowsHaveNoRowOne", 0, 1, false},
    {"NegativeRowsHaveNoRowOne", -5, 1, false},
    {"NegativeRowsHaveNoNegativeRow", -5, -6, false},
};

class FitsRowRangeTest : public testing::TestWithParam<RangeCase> {};

TEST_P(FitsRowRangeTest, OutsideOneToFitsRowsIsFalseAndTouchesNothing) {
    const RangeCase& c = GetParam();
    RowsFixture f;
    // Two 16-bit pixels make rows of 4 bytes, so the 12 data bytes are exactly 3 rows. They are
    // also written when the header announces 0 or -5 rows, so a refusal comes from the row number
    // and not from a lack of data.
    FitsBlocks blocks = FitsBlocks::Primary(16, 2, c.rows);
    f.Open(blocks.End().Data({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}).PadData());
    EXPECT_EQ(f.Read(c.n), c.read);
    // Ties the buffer to the answer in both directions: a refused row leaves the filler whole, and
    // an accepted one must have written something.
    EXPECT_EQ(f.BufferUntouched(), !c.read);
}

INSTANTIATE_TEST_SUITE_P(Table, FitsRowRangeTest, testing::ValuesIn(kRangeCases), test::CaseName());

TEST(FitsRows, RowThreeIsReadFromBytes4928To5951) {
    RowsFixture f;
    // Row 3 starts at 2880 + 2 x 1024 = 4928. The marks at 4927 and 5952 are the last byte of row
    // 2 and the first of row 4, so a start that is off by one brings a wrong value to an end of
    // the buffer. The mark at 5000 should arrive at index 5000 - 4928 = 72.
    f.Open(MarkedRows({{4927, 0xEE}, {4928, 0x11}, {5000, 0x33}, {5951, 0x22}, {5952, 0xFF}}));
    ASSERT_EQ(f.fits.state.FitsDataStart, 2880);
    ASSERT_EQ(f.fits.state.FitsRowBytes, 1024);

    ASSERT_TRUE(f.Read(3));
    EXPECT_EQ(f.buffer[0], 0x11);
    EXPECT_EQ(f.buffer[72], 0x33);
    EXPECT_EQ(f.buffer[1023], 0x22);
    for (std::size_t i = 1; i < 1023; ++i) {
        if (i != 72) {
            ASSERT_EQ(f.buffer[i], 0) << i;
        }
    }
    EXPECT_EQ(f.buffer[1024], kUntouched);  // nothing beyond the row
}

TEST(FitsRows, RowsAreReadInAnyOrderAndAgain) {
    RowsFixture f;
    FitsBlocks blocks = FitsBlocks::Primary(8, 3, 3);
    f.Open(blocks.End().Data({1, 1, 1, 2, 2, 2, 3, 3, 3}).PadData());
    // Steps backwards, forwards and onto the same row twice, so a reader that relied on the file
    // position left by the previous read would fail.
    const std::array<std::int32_t, 6> order = {3, 1, 3, 2, 2, 1};
    std::vector<std::uint8_t> firsts;
    for (const std::int32_t n : order) {
        ASSERT_TRUE(f.Read(n));
        // The three bytes of a row are equal, so a read that straddled two rows would differ
        // between its first and last byte.
        EXPECT_EQ(f.buffer[0], f.buffer[2]);
        firsts.push_back(f.buffer[0]);
    }
    EXPECT_THAT(firsts, testing::ElementsAre(3, 1, 3, 2, 2, 1));
}

// The row number is still checked when there is nothing to read: rows 1 to 3 answer true without
// needing any data in the file, while row 4 of 3 is refused.
TEST(FitsRows, ZeroRowBytesReadNothingAndAnswerTrue) {
    // NAXIS1 0, and a file with no data block at all.
    RowsFixture f;
    FitsBlocks blocks = FitsBlocks::Primary(16, 0, 3);
    f.Open(blocks.End());
    for (const std::int32_t n : {1, 2, 3}) {
        EXPECT_TRUE(f.Read(n)) << n;
    }
    EXPECT_FALSE(f.Read(4));
    EXPECT_TRUE(f.BufferUntouched());
}

// ---- Bytes as they stand.

TEST(FitsRows, PixelStoredAs01h02hIs513InTheRowBuffer) {
    RowsFixture f;
    FitsBlocks blocks = FitsBlocks::Primary(16, 2, 1);
    f.Open(blocks.End().Data({0x01, 0x02, 0xFF, 0x00}).PadData());
    core::RunState run;
    ASSERT_TRUE(f.fits.ReadFitsRow(1, run.RowBuffer.bytes()));
    // RowBuffer counts pixels from 1 and takes the bytes low byte first: 01h 02h gives 0201h =
    // 513, where the big-endian value of the file would be 258.
    EXPECT_EQ(run.RowBuffer[1], 513);
    EXPECT_EQ(run.RowBuffer[2], 255);
    EXPECT_EQ(run.RowBuffer[3], 0);  // beyond the row
}

TEST(FitsRows, StandardFileReachesTheBufferUnswappedAndUnscaled) {
    GREYVIEW_REQUIRE(test::kHaveCfitsio, "libcfitsio-dev");
    // Unsigned pixels are stored as v - 32768, big-endian, under BZERO 32768: 33026 is stored as
    // 258, the bytes 01h 02h; 0 as -32768, the bytes 80h 00h.
    RowsFixture f;
    test::FitsImage image{.bitpix = test::kUnsignedShortImage, .axes = {3, 2}};
    // Coordinates start at 1, so row 2 holds 33027, 33028 and 33029, stored as 259, 260 and 261.
    // The bytes 01h 03h of the first read as 0301h in the buffer. Row 1 is all zero, stored as 80h
    // 00h and read as 0080h.
    image.pixel = [](long x, long y) { return y == 1 ? 0.0 : 33026.0 + static_cast<double>(x); };
    test::WriteFitsImage(f.m.dir, "IMAGE.fit", image);
    ASSERT_TRUE(f.fits.ReadFitsHeader("IMAGE"));

    core::RunState run;
    ASSERT_TRUE(f.fits.ReadFitsRow(1, run.RowBuffer.bytes()));
    EXPECT_THAT(std::vector<std::uint16_t>({run.RowBuffer[1], run.RowBuffer[2], run.RowBuffer[3]}),
                testing::ElementsAre(0x0080, 0x0080, 0x0080));
    ASSERT_TRUE(f.fits.ReadFitsRow(2, run.RowBuffer.bytes()));
    EXPECT_THAT(std::vector<std::uint16_t>({run.RowBuffer[1], run.RowBuffer[2], run.RowBuffer[3]}),
                testing::ElementsAre(0x0301, 0x0401, 0x0501));
}

TEST(FitsRows, LongestRowFillsTheRowBuffer) {
    // NAXIS1 65535 at BITPIX 8: 65535 bytes, the most a header can announce.
    RowsFixture f;
    FitsBlocks blocks = FitsBlocks::Primary(8, 65535, 1);
    std::vector<std::uint8_t> row(65535, 0x5A);
    // A last byte unlike the others shows that the read reached byte 65535 and did not stop one
    // short.
    row.back() = 0x7E;
    f.Open(blocks.End().Data(row).PadData());
    core::RunState run;
    ASSERT_TRUE(f.fits.ReadFitsRow(1, run.RowBuffer.bytes()));
    EXPECT_EQ(run.RowBuffer[1], 0x5A5A);
    // The row has an odd length, so the high byte of this pixel gets nothing from the file and
    // keeps the zero of the new RunState.
    EXPECT_EQ(run.RowBuffer[32768], 0x007E);  // byte 65535 is the low byte of pixel 32768
}

// ---- Rows beyond the end of the file.

struct CutCase {
    const char* name;
    std::size_t file_bytes;  // 4 rows of 1024 bytes from byte 2880
    std::int32_t failing_row;
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

// Each size is given as the header plus whole rows plus a remainder. One byte short of a row fails
// just as a cut in its middle does, and a file that ends exactly after row 2 fails only when row 3
// is asked for.
const CutCase kCutCases[] = {
    {"CutInTheMiddleOfRow3", 2880 + 2 * 1024 + 500, 3},
    {"CutOneByteShortOfRow3", 2880 + 3 * 1024 - 1, 3},
    {"CutRightAfterRow2", 2880 + 2 * 1024, 3},
    {"CutOneByteIntoRow1", 2881, 1},
    {"HeaderOnly", 2880, 1},
    {"CutOneByteShortOfRow4", 2880 + 4 * 1024 - 1, 4},
};

class FitsCutTest : public testing::TestWithParam<CutCase> {};

TEST_P(FitsCutTest, DeliversTheRowsBeforeThenEndsWithError100) {
    const CutCase& c = GetParam();
    RowsFixture f;
    // The header must still be accepted for a file cut this short, even with no data at all; the
    // missing bytes are noticed only when a row is read.
    f.Open(MarkedRows({}).CutTo(c.file_bytes));
    for (std::int32_t n = 1; n < c.failing_row; ++n) {
        ASSERT_TRUE(f.Read(n)) << n;
    }
    EXPECT_EQ(f.ReadInRun(c.failing_row), 100);
    EXPECT_EQ(f.m.pc.dos.error_place(), "ReadFitsRow");
    EXPECT_EQ(f.m.console.error(), "Runtime error 100 at ReadFitsRow.\n");
}

INSTANTIATE_TEST_SUITE_P(Table, FitsCutTest, testing::ValuesIn(kCutCases), test::CaseName());

TEST(FitsRows, StandardFileCutInItsDataEndsAtTheCutRow) {
    GREYVIEW_REQUIRE(test::kHaveCfitsio, "libcfitsio-dev");
    RowsFixture f;
    test::FitsImage image{.bitpix = 16, .axes = {100, 5}};
    image.pixel = [](long x, long y) { return static_cast<double>(x + 1000 * y); };
    const std::string path = test::WriteFitsImage(f.m.dir, "IMAGE.fit", image);
    // Rows are 100 x 2 = 200 bytes, so row 4 starts at 2880 + 600 = 3480 and keeps 150 of its
    // bytes.
    test::CutFile(path, 2880 + 3 * 200 + 150);  // in row 4
    ASSERT_TRUE(f.fits.ReadFitsHeader("IMAGE"));
    for (const std::int32_t n : {1, 2, 3}) {
        ASSERT_TRUE(f.Read(n)) << n;
    }
    // Row 3, pixel 1: 3001 = 0BB9h, big-endian.
    EXPECT_EQ(f.buffer[0], 0x0B);
    EXPECT_EQ(f.buffer[1], 0xB9);
    EXPECT_EQ(f.ReadInRun(4), 100);
    EXPECT_EQ(f.m.console.error(), "Runtime error 100 at ReadFitsRow.\n");
}

TEST(FitsRows, RowBeyondFourGibibytesIsReadWhereItStands) {
    // Row 65539 of 65534 bytes starts at 2880 + 65538 x 65534 = 4294970172; in 32 bits that
    // would wrap to byte 2876. The file is sparse: only its header and that row hold bytes.
    RowsFixture f;
    FitsBlocks blocks = FitsBlocks::Primary(16, 32767, 70000);
    f.Open(blocks.End());
    constexpr std::uint64_t kRowStart = 4294970172u;
    {
        // Opening for both input and output keeps the header already written; output alone would
        // truncate the file. The enclosing block closes the stream, which flushes the row to the
        // file before it is read.
        std::fstream file(f.m.dir / "IMAGE.fit", std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(kRowStart));
        const std::vector<char> row(65534, 0x5A);
        file.write(row.data(), static_cast<std::streamsize>(row.size()));
        ASSERT_TRUE(file.good());
    }
    // Exit code 0 says only that no runtime error occurred; the buffer checks below show that the
    // right bytes arrived.
    EXPECT_EQ(f.ReadInRun(65539), 0);
    EXPECT_EQ(f.buffer[0], 0x5A);
    EXPECT_EQ(f.buffer[65533], 0x5A);
    EXPECT_EQ(f.buffer[65534], kUntouched);
    EXPECT_EQ(f.ReadInRun(65540), 100);  // the row after it lies past the end of the file
}

TEST(FitsRows, DeviceFailureReadingARowIsError100) {
    test::MemoryMachineFixture m;
    fits::FitsReader fits(m.pc.dos);
    m.files.Add("IMAGE.fit", MarkedRows({}).Bytes());
    ASSERT_TRUE(fits.ReadFitsHeader("IMAGE"));
    std::vector<std::uint8_t> buffer(1024);
    // Set after the header has been read, so that opening the file is not what fails. Both rows
    // are then read in one run, which ends with code 100 at the read that fails.
    m.files.FailRead("IMAGE.fit", 2);
    EXPECT_EQ(m.pc.dos.Execute([&] {
        fits.ReadFitsRow(1, buffer);
        fits.ReadFitsRow(2, buffer);
    }),
              100);
    EXPECT_EQ(m.console.error(), "Runtime error 100 at ReadFitsRow.\n");
}

// ---- Close.

TEST(CloseFits, ClosesTheFileAndKeepsTheGeometry) {
    test::MemoryMachineFixture m;
    fits::FitsReader fits(m.pc.dos);
    m.files.Add("IMAGE.fit", MarkedRows({}).Bytes());
    ASSERT_TRUE(fits.ReadFitsHeader("IMAGE"));
    ASSERT_EQ(m.files.open_files(), 1);

    fits.CloseFits();
    EXPECT_FALSE(fits.state.FitsOpen);
    EXPECT_FALSE(fits.state.FitsFile.IsOpen());
    EXPECT_EQ(m.files.open_files(), 0);
    EXPECT_EQ(fits.state.FitsRowBytes, 1024);
    EXPECT_EQ(fits.state.FitsRows, 4);
    EXPECT_EQ(fits.state.FitsDataStart, 2880);

    fits.CloseFits();  // a second close is harmless
    EXPECT_FALSE(fits.state.FitsOpen);
    EXPECT_EQ(m.console.error(), "");
}

// Closing straight after InitFitsReader, with no header ever read, must neither raise a runtime
// error nor write to the console.
TEST(CloseFits, WithNothingOpenChangesNothing) {
    test::MemoryMachineFixture m;
    fits::FitsReader fits(m.pc.dos);
    fits.InitFitsReader();
    EXPECT_EQ(m.pc.dos.Execute([&] { fits.CloseFits(); }), 0);
    EXPECT_FALSE(fits.state.FitsOpen);
    EXPECT_EQ(m.console.error(), "");
}

}  // namespace
