// The readers composed once, as a program of their own uses them: real files, a runtime of
// their own, one image at a time.
#include "core/image_source.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/real_files.h"
#include "input/camera_header.h"
#include "pc/dos/console.h"
#include "pc/dos/runtime.h"
#include "tests/testing/camera_file.h"
#include "tests/testing/case_name.h"
#include "tests/testing/fits_file.h"
#include "tests/testing/support.h"

namespace {

using ::testing::ElementsAre;

// One image read start to end: what a program like greyview-look learns of it.
struct Read {
    // The defaults are what a name that finds nothing leaves behind: no source, no size, no rows.
    core::ImageSource source = core::ImageSource::kNone;
    std::string path;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t background = 0;
    std::uint16_t range = 0;
    // Rows are counted from 1 in the readers and from 0 here: row r is rows[r - 1].
    std::vector<std::vector<std::uint16_t>> rows;
    std::vector<std::string> header;
    // Empty when the reading ended without an error.
    std::optional<core::ReadingFailure> failure;
};

// Each call has files, console and runtime of its own, so no state passes from one image to the
// next. The runtime is built on the other two and the readers on the runtime, hence the order of
// the declarations.
Read ReadWhole(const std::string& name) {
    host::RealFiles files;
    pc::dos::StringConsole console;
    pc::dos::Runtime dos(files, console);
    auto readers = std::make_unique<core::ImageReaders>(dos);
    Read read;
    // An error in a damaged file ends this function from within, so the result lives outside it
    // and keeps what was read up to then.
    dos.Execute([&] {
        read.source = readers->Open(name);
        if (read.source == core::ImageSource::kNone) return;
        read.path = readers->OpenPath();
        read.width = readers->run.Width;
        read.height = readers->run.Height;
        read.background = readers->run.Background;
        read.range = readers->run.Range;
        read.header = readers->HeaderText();
        // The counter is wider than the 16-bit height: at height 65535 a 16-bit one would wrap to
        // 0 and the loop would not end.
        for (std::uint32_t r = 1; r <= read.height; ++r) {
            const std::span<const std::uint16_t> row = readers->ReadRow(r);
            // The span owns no pixels, so they are copied before the next row is read.
            read.rows.emplace_back(row.begin(), row.end());
        }
        readers->Close();
    });
    // Asked for after Execute has returned, when an error has become a value that the test can
    // compare.
    read.failure = core::FailureOf(dos);
    return read;
}

TEST(ImageReaders, ReadACameraFileWhole) {
    test::TempDir dir;
    test::CameraFile image;
    image.Compressed().Size(3, 2).Levels(1000, 255).Line("Exposure = 30 ");
    image.Row({100, 101, 4660}).Row({7, 7, 7});
    const Read read = ReadWhole(image.WriteTo(dir, "sky.cam"));
    EXPECT_EQ(read.source, core::ImageSource::kCamera);
    EXPECT_EQ(read.path, dir / "sky.cam");
    EXPECT_EQ(read.width, 3);
    EXPECT_EQ(read.height, 2);
    EXPECT_EQ(read.background, 950);  // lowered by 50
    EXPECT_EQ(read.range, 255);
    EXPECT_THAT(read.rows, ElementsAre(ElementsAre(100, 101, 4660), ElementsAre(7, 7, 7)));
    // The last line loses its own trailing blank together with the filler, while the lines before
    // it, such as Width, keep theirs.
    EXPECT_THAT(read.header, ElementsAre("greyview test image Compressed", "Width = 3 ",
                                         "Height = 2 ", "Background = 1000 ", "Range = 255 ",
                                         "Exposure = 30"));  // the filler's blanks left out
    EXPECT_FALSE(read.failure);
}

TEST(ImageReaders, ReadAFitsFileWholeByTheNameWithoutItsExtension) {
    test::TempDir dir;
    test::FitsBlocks image = test::FitsBlocks::Primary(16, 2, 3);
    image.Card("OBJECT  = 'M31     '").End();
    // x and y count from 1, so the first pixel is 1001 and each value names its row and column.
    image.ViewerRows(2, 3, [](int x, int y) { return static_cast<std::uint16_t>(x + 1000 * y); });
    image.PadData().WriteTo(dir, "galaxy.fit");
    const Read read = ReadWhole(dir / "galaxy");
    EXPECT_EQ(read.source, core::ImageSource::kFits);
    EXPECT_EQ(read.path, dir / "galaxy.fit");
    EXPECT_EQ(read.width, 2);
    EXPECT_EQ(read.height, 3);
    EXPECT_THAT(read.rows, ElementsAre(ElementsAre(1001, 1002), ElementsAre(2001, 2002),
                                       ElementsAre(3001, 3002)));
    // The five leading cards and OBJECT; END is not counted. Fatal, since card 5 is read below.
    ASSERT_EQ(read.header.size(), 6u);
    EXPECT_THAT(read.header[0], ::testing::StartsWith("SIMPLE  =                    T"));
    EXPECT_EQ(read.header[5], test::FitsCard("OBJECT  = 'M31     '"));
    EXPECT_FALSE(read.failure);
}

// Finding no file is an answer, kNone, and not a failure: the reading returns early and no error
// is recorded.
TEST(ImageReaders, NameThatFindsNothing) {
    test::TempDir dir;
    const Read read = ReadWhole(dir / "absent.cam");
    EXPECT_EQ(read.source, core::ImageSource::kNone);
    EXPECT_FALSE(read.failure);
}

TEST(ImageReaders, DamagedFileEndsTheReadingWithItsErrorAsAValue) {
    test::TempDir dir;
    test::FitsBlocks image = test::FitsBlocks::Primary(16, 100, 4);
    image.End().ViewerRows(100, 4, [](int, int) { return std::uint16_t{5}; });
    // A row is 100 pixels of 2 bytes. The 250 bytes after the header block hold row 1 whole and 50
    // bytes of row 2, so the error comes with one row already read.
    image.CutTo(test::kFitsBlockBytes + 250).WriteTo(dir, "cut.fit");
    const Read read = ReadWhole(dir / "cut.fit");
    // Fatal, because the lines below look into the failure.
    ASSERT_TRUE(read.failure);
    EXPECT_EQ(read.failure->code, 100);
    EXPECT_EQ(read.failure->place, "ReadFitsRow");
    EXPECT_EQ(read.rows.size(), 1u);  // row 2 is cut short
}

// The header lines of the first 2048 bytes, split as the header reader splits them.
struct LinesCase {
    const char* name;
    std::string header;
    std::vector<std::string> lines;
};

class CameraHeaderLinesTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(CameraHeaderLinesTest, SplitsAsTheHeaderReader) {
    const std::string& text = GetParam().header;
    // Copied by its length and not up to a zero byte, so the zero filler of a case reaches the
    // splitter.
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    EXPECT_EQ(input::CameraHeaderLines(bytes), GetParam().lines);
}

// 2040 letters, CR and LF take 2042 bytes, which leaves 6 of the 2048 for the second line: "row
// da".
const std::string kBeyondTheHeader = std::string(2040, 'a') + "\r\nrow data";

// CR ends a line and an LF right after it goes with it, while an LF elsewhere stays in the line.
// Two CRs in a row give an empty line, but blank lines and zeros at the end count as filler. The
// Ctrl-Z literal is split in two because \x would take the hex letters that begin "after" into the
// escape.
INSTANTIATE_TEST_SUITE_P(
    Headers, CameraHeaderLinesTest,
    ::testing::Values(
        LinesCase{"CrLf", "one\r\ntwo\r\n", {"one", "two"}},
        LinesCase{"CrAlone", "one\rtwo", {"one", "two"}},
        LinesCase{"LfInsideALine", "one\ntwo\r", {"one\ntwo"}},
        LinesCase{"EmptyLineKept", "one\r\r\ntwo", {"one", "", "two"}},
        LinesCase{"CtrlZEndsTheText",
                  "one\r\n\x1A"
                  "after\r\n",
                  {"one"}},
        LinesCase{"FillerLeftOut", std::string("one\r\n   \r\n") + std::string(40, '\0'), {"one"}},
        LinesCase{"NothingButFiller", std::string(100, ' '), {}},
        LinesCase{"EndsAtTheRows", kBeyondTheHeader, {std::string(2040, 'a'), "row da"}}),
    test::CaseName());

}  // namespace
