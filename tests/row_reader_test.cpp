// Rows of camera image files, raw and delta-coded, through the row reader on real files.
#include "input/row_reader.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "input/camera_header.h"
#include "tests/testing/camera_file.h"
#include "tests/testing/case_name.h"
#include "tests/testing/fits_file.h"
#include "tests/testing/machine_fixture.h"

namespace {

// Builds small camera and FITS images, reads them row by row through RowReader and compares the
// pixels left in RowBuffer. The first two tests pin down the bytes the builder writes, since the
// later ones rest on them. The header must be read before the rows, and rows are read inside
// Execute, whose exit code tells of a run-time error. Buffers keep their contents from one row to
// the next, so many expected values mix new bytes with those of earlier rows.
TEST(CameraFileBuilder, CodesDeltasAndEscapesAsCamerasDo) {
    const std::vector<std::uint16_t> pixels = {100, 101, 100, 4660, 0, 65535, 0};
    // The first pixel is a word, low byte first, and each later one a signed byte of difference:
    // 101 is 01h, then 100 is FFh. The step to 4660 (1234h) is too large, so it becomes the escape
    // 80h and the whole value, 34h 12h. From 0 to 65535 is -1 modulo 65536, hence a plain FFh.
    EXPECT_THAT(test::DeltaCode(pixels), testing::ElementsAre(0x64, 0x00, 0x01, 0xFF, 0x80, 0x34,
                                                              0x12, 0x80, 0x00, 0x00, 0xFF, 0x01));
}

TEST(CameraFileBuilder, PadsTheHeaderTo2048BytesBeforeTheRows) {
    test::CameraFile image;
    image.Size(2, 1).Row({0x0102, 0x0304});
    const auto bytes = image.Bytes();
    ASSERT_EQ(bytes.size(), 2048u + 4);
    const std::string text(bytes.begin(), bytes.begin() + 48);
    // 21 + 12 + 13 bytes make 46, so the filler runs from byte 46 to byte 2047.
    EXPECT_EQ(text.substr(0, 46), "greyview test image\r\nWidth = 2 \r\nHeight = 1 \r\n");
    EXPECT_EQ(bytes[46], test::kCtrlZ);
    EXPECT_EQ(bytes[2047], test::kCtrlZ);
    EXPECT_THAT(std::vector<std::uint8_t>(bytes.begin() + 2048, bytes.end()),
                testing::ElementsAre(0x02, 0x01, 0x04, 0x03));
}

// A camera image file on a real PC, its header read, ready for rows.
struct CameraRows {
    // The header is read inside Execute too, so a run-time error there shows as an exit code other
    // than 0.
    explicit CameraRows(const test::CameraFile& image) {
        image.WriteTo(m.dir, "image.cam");
        EXPECT_EQ(m.pc.dos.Execute([&] { EXPECT_TRUE(camera.ReadCameraHeader("image.cam")); }), 0);
    }

    // Reads `count` rows; answers the exit code of the run.
    int Read(int count) {
        // Reading goes on where the last call stopped, so Read(1) after Read(3) gives the fourth
        // row.
        return m.pc.dos.Execute([&] {
            for (int k = 0; k < count; ++k)
                rows.ReadImageRow();
        });
    }

    // The buffer is numbered from 1, so the first item here is RowBuffer[1]. A count above the
    // image's width shows what lies beyond the row.
    std::vector<std::uint16_t> Pixels(std::size_t count) const {
        return {run.RowBuffer.items.begin(),
                run.RowBuffer.items.begin() + static_cast<std::ptrdiff_t>(count)};
    }

    // The order matters: members are built from top to bottom, and the later ones take references
    // to the machine, the run state and the FITS reader. The header and row readers share only the
    // run state and the DOS, which carry the open image from one to the other.
    test::MachineFixture m;
    core::RunState run;
    fits::FitsReader fits{m.pc.dos};
    input::CameraHeader camera{run, m.pc.dos};
    input::RowReader rows{run, fits, m.pc.dos};
};

struct RowCase {
    const char* name;
    std::function<void(test::CameraFile&)> build;
    int reads;
    std::vector<std::uint16_t> expected;  // the first pixels of RowBuffer after the reads
};

// GoogleTest calls this to print a case by its name instead of its raw bytes.
void PrintTo(const RowCase& c, std::ostream* os) {
    *os << c.name;
}

const RowCase kRowCases[] = {
    {"CodedExampleOfSevenBytes",
     [](test::CameraFile& f) {
         f.Compressed().Size(4, 1).CodedRowBytes({0x64, 0x00, 0x01, 0xFF, 0x80, 0x34, 0x12});
     },
     1,
     {100, 101, 100, 4660}},
    {"DeltaWrapsBelowZero",
     [](test::CameraFile& f) {
         f.Compressed().Size(2, 1).CodedRowBytes({0x00, 0x00, 0xFF});
     },
     1,
     {0, 65535}},
    {"DeltaWrapsAbove65535",
     [](test::CameraFile& f) {
         f.Compressed().Size(2, 1).CodedRowBytes({0xFF, 0xFF, 0x01});
     },
     1,
     {65535, 0}},
    {"LargestDeltas",
     [](test::CameraFile& f) {
         // 80h is the escape, so the steps reach from +127 (7Fh) to -127 (81h): 1000h, 107Fh,
         // 1000h.
         f.Compressed().Size(3, 1).CodedRowBytes({0x00, 0x10, 0x7F, 0x81});
     },
     1,
     {0x1000, 0x107F, 0x1000}},
    {"RowsFollowOneAnother",
     [](test::CameraFile& f) {
         f.Compressed().Size(3, 2).Row({1, 2, 3}).Row({900, 0, 60000});
     },
     2,
     {900, 0, 60000}},
    {"ShortCodedRowKeepsTheRest",
     [](test::CameraFile& f) {
         // The second row codes two pixels in 3 bytes, so pixels 3 and 4 stay from the first.
         f.Compressed().Size(4, 2).Row({1, 2, 3, 4}).Row({9, 10});
     },
     2,
     {9, 10, 3, 4}},
    {"LongCodedRowWritesPastWidth",
     [](test::CameraFile& f) {
         // The row's own length sets how many pixels are written: 5 bytes give 4 pixels although
         // the width is 2.
         f.Compressed().Size(2, 1).Row({5, 6, 7, 8});
     },
     1,
     {5, 6, 7, 8}},
    {"EscapeInLastPositionReadsBytesOfEarlierRows",
     [](test::CameraFile& f) {
         f.Compressed().Size(2, 2);
         f.CodedRowBytes({0x00, 0x00, 0x01, 0x02, 0x34, 0x12});  // 0, 1, 3, 55, 73
         // The coded bytes are not cleared between rows, so bytes 4 and 5 still hold 02h and 34h,
         // which make 3402h.
         f.CodedRowBytes({0x10, 0x00, 0x80});  // pixel 2 from coded bytes 4 and 5 above
     },
     2,
     {16, 0x3402, 3, 55, 73}},
    {"EscapeInLastButOnePosition",
     [](test::CameraFile& f) {
         f.Compressed().Size(2, 2);
         f.CodedRowBytes({0x00, 0x00, 0x01, 0x02, 0x34, 0x12});
         f.CodedRowBytes({0x10, 0x00, 0x80, 0x07});  // pixel 2: 07h and coded byte 5 above
     },
     2,
     {16, 0x3407, 3, 55, 73}},
    {"EscapeBeyondEveryEarlierRowReadsZeros",
     [](test::CameraFile& f) {
         f.Compressed().Size(2, 1).CodedRowBytes({0x05, 0x00, 0x80});
     },
     1,
     {5, 0}},
    {"RowLengthZeroMakesPixelOneFromEarlierBytes",
     [](test::CameraFile& f) {
         // 513 is 0201h, coded as 01h 02h. A length of 0 reads no new bytes, yet pixel 1 is made
         // again from those two.
         f.Compressed().Size(3, 3).Row({513, 514, 515}).CodedRowBytes({}).CodedRowBytes({7, 0});
     },
     2,
     {513, 514, 515}},
    {"RowLengthZeroTakesOnlyItsLengthWord",
     [](test::CameraFile& f) {
         f.Compressed().Size(3, 3).Row({513, 514, 515}).CodedRowBytes({}).CodedRowBytes({7, 0});
     },
     3,
     {7, 514, 515}},
    {"RowLengthOneReplacesOneByte",
     [](test::CameraFile& f) {
         // The new byte replaces only the low half of the first pixel's word: 01h 02h becomes 09h
         // 02h, or 0209h.
         f.Compressed().Size(3, 2).Row({0x0201, 0x0202, 0x0203}).CodedRowBytes({0x09});
     },
     2,
     {0x0209, 0x0202, 0x0203}},
    {"RowLengthOfWidthIsTakenAsBytes",
     [](test::CameraFile& f) {
         f.Compressed().Size(4, 3).Row({1, 2, 3, 4});
         // A length equal to the width marks a row that is not delta-coded: its 4 bytes go
         // straight into the buffer as two pixels, and pixels 3 and 4 stay. Decoded as deltas,
         // pixel 2 would be 2211h + 33h = 2244h.
         f.LengthWord(4).Append({0x11, 0x22, 0x33, 0x44});
     },
     2,
     {0x2211, 0x4433, 3, 4}},
    {"RowLengthOfWidthAdvancesByWidthBytes",
     [](test::CameraFile& f) {
         f.Compressed().Size(4, 3).Row({1, 2, 3, 4});
         f.LengthWord(4).Append({0x11, 0x22, 0x33, 0x44});
         // This row is found only if the one before took 4 bytes from the file, not the 8 that
         // four raw pixels would fill.
         f.Row({9});
     },
     3,
     {9, 0x4433, 3, 4}},
    {"CodedRowsPastTheEndRepeatTheLast",
     [](test::CameraFile& f) {
         f.Compressed().Size(3, 5).Row({1, 2, 3}).Row({4, 5, 6});
     },
     5,
     {4, 5, 6}},
    {"CodedFileEndingInALengthWordKeepsItsOtherByte",
     [](test::CameraFile& f) {
         // The first row left 01h 00h 01h 01h, and byte 5 was never filled. Length 5 therefore
         // decodes to 1, 2, 3 and a step of 0, which is 3 again.
         f.Compressed().Size(6, 2).Row({1, 2, 3}).Append({0x05});  // length 5: 05h, then 00h kept
     },
     2,
     {1, 2, 3, 3}},
    {"CodedFileEndingInsideARow",
     [](test::CameraFile& f) {
         // Only 3 of the 5 bytes exist; bytes 4 and 5 are still 01h from the first row, so the
         // pixels run 8, 10, 11, 12.
         f.Compressed().Size(4, 2).Row({1, 2, 3, 4}).LengthWord(5).Append({0x08, 0x00, 0x02});
     },
     2,
     {8, 10, 11, 12}},
    {"CodedFileWithoutRowsGivesZeros",
     [](test::CameraFile& f) { f.Compressed().Size(3, 2); },
     2,
     {0, 0, 0}},
    {"RawRow",
     [](test::CameraFile& f) {
         f.Size(3, 1).Row({1, 0xFFFF, 0x1234});
     },
     1,
     {1, 0xFFFF, 0x1234}},
    {"RawRowsFollowOneAnother",
     [](test::CameraFile& f) {
         f.Size(3, 2).Row({1, 2, 3}).Row({4, 5, 6});
     },
     2,
     {4, 5, 6}},
    {"RawRowsTakeWidthPixelsWhateverTheirGrouping",
     [](test::CameraFile& f) {
         // Raw rows carry no length, so the builder's grouping leaves no trace in the file: the
         // reads take 1, 2 and then 3, 4.
         f.Size(2, 2).Row({1, 2, 3}).Row({4});
     },
     2,
     {3, 4}},
    {"RawFileEndingHalfwayThroughARow",
     [](test::CameraFile& f) {
         // The last byte, 06h, replaces the low half of 1202h and leaves its high half, giving
         // 1206h.
         f.Size(4, 2).Row({1, 0x1202, 3, 4}).Append({0x05, 0x00, 0x06});  // odd byte: a low byte
     },
     2,
     {5, 0x1206, 3, 4}},
    {"RawRowsPastTheEndRepeatTheLast",
     [](test::CameraFile& f) {
         f.Size(2, 4).Row({7, 8});
     },
     4,
     {7, 8}},
    {"RawFileWithoutRowsGivesZeros", [](test::CameraFile& f) { f.Size(3, 2); }, 2, {0, 0, 0}},
    {"FileShorterThanItsHeaderGivesZeros",
     [](test::CameraFile& f) { f.Size(3, 2).CutTo(100); },
     2,
     {0, 0, 0}},
    {"RawWidthZeroReadsNothing",
     [](test::CameraFile& f) {
         f.Size(0, 2).Row({1, 2});
     },
     2,
     {0, 0}},
};

class RowTest : public testing::TestWithParam<RowCase> {};

TEST_P(RowTest, FillsRowBuffer) {
    const RowCase& c = GetParam();
    test::CameraFile image;
    c.build(image);
    // Each case gets its own machine and buffers; the cases that expect zeros depend on buffers no
    // earlier row has filled.
    CameraRows r(image);
    ASSERT_EQ(r.Read(c.reads), 0) << r.m.console.error();
    EXPECT_EQ(r.Pixels(c.expected.size()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, RowTest, testing::ValuesIn(kRowCases), test::CaseName());

class RewindTest : public testing::TestWithParam<bool> {};

TEST_P(RewindTest, NextRowIsRowOneAgain) {
    test::CameraFile image;
    if (GetParam()) image.Compressed();
    image.Size(3, 3).Row({1, 2, 3}).Row({400, 500, 600}).Row({7000, 8000, 9000});
    CameraRows r(image);
    ASSERT_EQ(r.Read(3), 0);
    ASSERT_EQ(r.m.pc.dos.Execute([&] { r.rows.RewindImage(); }), 0);
    ASSERT_EQ(r.Read(1), 0);
    EXPECT_EQ(r.Pixels(3), (std::vector<std::uint16_t>{1, 2, 3}));
    // A second read shows that the position moves on after the rewind, and does not just repeat
    // row one.
    ASSERT_EQ(r.Read(1), 0);
    EXPECT_EQ(r.Pixels(3), (std::vector<std::uint16_t>{400, 500, 600}));
}

TEST_P(RewindTest, CameraRowsComeInFileOrderWhateverCurrentRowHolds) {
    test::CameraFile image;
    if (GetParam()) image.Compressed();
    image.Size(2, 6).Image(2, 6,
                           [](int x, int y) { return static_cast<std::uint16_t>(10 * y + x); });
    CameraRows r(image);
    // Camera rows come in sequence, so the first read gives row 1 (11, 12) and not row 5 (51, 52).
    r.run.CurrentRow = 5;
    ASSERT_EQ(r.Read(1), 0);
    EXPECT_EQ(r.Pixels(2), (std::vector<std::uint16_t>{11, 12}));
}

TEST_P(RewindTest, RowsExhaustedOnlyOnceTheFileGivesNothing) {
    test::CameraFile image;
    if (GetParam()) image.Compressed();
    // The header promises nine rows and the file holds two, so the end is met from the third read
    // on.
    image.Size(2, 9).Row({1, 2}).Row({3, 4});
    CameraRows r(image);
    std::vector<bool> exhausted;
    for (int k = 0; k < 5; ++k) {
        ASSERT_EQ(r.Read(1), 0);
        exhausted.push_back(r.rows.RowsExhausted());
    }
    // Raw rows learn of the end from a short read, one row later than compressed ones do.
    if (GetParam()) {
        EXPECT_THAT(exhausted, testing::ElementsAre(false, false, true, true, true));
    } else {
        EXPECT_THAT(exhausted, testing::ElementsAre(false, false, false, true, true));
    }
    EXPECT_EQ(r.Pixels(2), (std::vector<std::uint16_t>{3, 4}));
    ASSERT_EQ(r.m.pc.dos.Execute([&] { r.rows.RewindImage(); }), 0);
    EXPECT_FALSE(r.rows.RowsExhausted());
    ASSERT_EQ(r.Read(1), 0);
    EXPECT_FALSE(r.rows.RowsExhausted());
    EXPECT_EQ(r.Pixels(2), (std::vector<std::uint16_t>{1, 2}));
}

INSTANTIATE_TEST_SUITE_P(Rows, RewindTest, testing::Values(false, true),
                         test::RawOrCompressedName());

TEST(ReadImageRow, RawRowEndingInAnOddByteIsNotYetTheEnd) {
    // The odd byte changes RowBuffer, so that row is no exhausted one; the next is.
    test::CameraFile image;
    image.Size(2, 4).Row({0x0101, 0x0202}).Append({0x09});
    CameraRows r(image);
    ASSERT_EQ(r.Read(2), 0);
    EXPECT_FALSE(r.rows.RowsExhausted());
    EXPECT_EQ(r.Pixels(2), (std::vector<std::uint16_t>{0x0109, 0x0202}));
    // Row 2 was already the short read, so this row counts as exhausted; a raw file that ends on a
    // row's edge needs one more read to get there.
    ASSERT_EQ(r.Read(1), 0);
    EXPECT_TRUE(r.rows.RowsExhausted());
}

TEST(ReadImageRow, WidestRowsFitTheBuffers) {
    // 65535 raw pixels, and a coded row of the longest length whose last byte is an escape
    // (a width other than that length, which would make it a row of its own kind).
    test::CameraFile raw;
    raw.Size(65535, 1).Image(65535, 1, [](int x, int) { return static_cast<std::uint16_t>(x); });
    CameraRows r(raw);
    ASSERT_EQ(r.Read(1), 0);
    EXPECT_EQ(r.run.RowBuffer[65535], 65535);

    test::CameraFile coded;
    // 65535 is the most a length word can hold. After the first word, 65532 steps of +1 bring
    // pixel 65533 to 65532. The closing escape takes its value from the two bytes after the row,
    // so the coded buffer must reach beyond 65535 bytes.
    std::vector<std::uint8_t> bytes(65535, 0x01);
    bytes[0] = 0;
    bytes[1] = 0;
    bytes.back() = 0x80;
    coded.Compressed().Size(65534, 1).CodedRowBytes(bytes);
    CameraRows c(coded);
    ASSERT_EQ(c.Read(1), 0);
    EXPECT_EQ(c.run.RowBuffer[65533], 65532);
    EXPECT_EQ(c.run.RowBuffer[65534], 0);  // the escape's value lies beyond every row
}

TEST(ReadImageRow, FitsRowsComeByNumber) {
    test::MachineFixture m;
    test::FitsBlocks::ViewerImage(2, 6, [](int x, int y) {
        return static_cast<std::uint16_t>(10 * y + x);
    }).WriteTo(m.dir, "image.fit");
    core::RunState run;
    fits::FitsReader fits(m.pc.dos);
    input::RowReader rows(run, fits, m.pc.dos);
    const auto pixels = [&] {
        return std::vector<std::uint16_t>{run.RowBuffer[1], run.RowBuffer[2]};
    };
    ASSERT_EQ(m.pc.dos.Execute([&] { ASSERT_TRUE(fits.ReadFitsHeader("image.fit")); }), 0);
    // The test sets these by hand, as no other step here copies them from the FITS header;
    // FitsMode makes the row reader use the FITS reader.
    run.FitsMode = true;
    run.Width = 2;
    run.Height = 6;

    run.CurrentRow = 5;
    ASSERT_EQ(m.pc.dos.Execute([&] { rows.ReadImageRow(); }), 0);
    EXPECT_EQ(pixels(), (std::vector<std::uint16_t>{51, 52}));
    EXPECT_FALSE(rows.RowsExhausted());
    // A row number the reader refuses leaves the row as it was; rewinding does nothing.
    run.CurrentRow = 7;
    ASSERT_EQ(m.pc.dos.Execute([&] {
        rows.ReadImageRow();
        rows.RewindImage();
    }),
              0);
    EXPECT_EQ(pixels(), (std::vector<std::uint16_t>{51, 52}));
    // Going back needs no rewind, because CurrentRow alone picks the row.
    run.CurrentRow = 2;
    ASSERT_EQ(m.pc.dos.Execute([&] { rows.ReadImageRow(); }), 0);
    EXPECT_EQ(pixels(), (std::vector<std::uint16_t>{21, 22}));
}

TEST(ReadImageRow, DeviceErrorIsARunTimeError) {
    test::MemoryMachineFixture m;
    test::CameraFile image;
    image.Size(2, 2).Row({1, 2}).Row({3, 4});
    m.files.Add("image.cam", image.Bytes());
    core::RunState run;
    fits::FitsReader fits(m.pc.dos);
    input::CameraHeader camera(run, m.pc.dos);
    input::RowReader rows(run, fits, m.pc.dos);
    ASSERT_EQ(m.pc.dos.Execute([&] { camera.ReadCameraHeader("image.cam"); }), 0);
    // Set only after the header has been read, so that the failure falls on the row.
    m.files.FailRead("image.cam");
    EXPECT_EQ(m.pc.dos.Execute([&] { rows.ReadImageRow(); }), 100);
    EXPECT_EQ(m.console.error(), "Runtime error 100 at ReadImageRow.\n");
}

}  // namespace
