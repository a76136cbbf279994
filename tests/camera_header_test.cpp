// The camera header reader on real files: key lines, the value text, rounding, and where it
// leaves the rows.
#include "input/camera_header.h"

#include <fcntl.h>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/testing/camera_file.h"
#include "tests/testing/case_name.h"
#include "tests/testing/machine_fixture.h"

namespace {

// The five header variables, with defaults equal to what a fresh core::RunState holds: the
// missing-file test compares an untouched run with Levels{}. A table row therefore names just the
// fields its header changes, and the comparison also proves that the others kept their initial
// values. Changing an initial value in RunState means changing it here too.
struct Levels {
    std::uint16_t Width = 1;
    std::uint16_t Height = 1;
    std::uint16_t Background = 0;
    std::uint16_t Range = 255;
    bool CompressedRows = false;
};

struct HeaderCase {
    const char* name;
    std::string title;               // line 1
    std::vector<std::string> lines;  // lines 2 on
    Levels expected;
};

// googletest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of HeaderCase. With it a failure shows the case's name rather than a dump of the object's bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<std::string> Padding(std::size_t lines) {
    return std::vector<std::string>(lines, "filler");
}

// Takes the vector by value, so the appended line goes into its own copy and the call can stand
// inside the table's initializer.
std::vector<std::string> With(std::vector<std::string> lines, const std::string& last) {
    lines.push_back(last);
    return lines;
}

// The value text starts two characters after the equals sign and stops before the line's last
// character, so "Width =512 " gives 12 and "Width = 512" gives 51. A number is rounded half to
// even, must then fit a signed 32-bit integer, and keeps its low 16 bits: 70000 - 65536 = 4464,
// while 4294967297 stores 0 and not 1. A Background above 50 is lowered by 50 after that wrap: -1
// becomes 65535, then 65485. In the long line, 8 + 244 + 2 characters precede the X, which is the
// 255th and is dropped as the last one, leaving 42.
const HeaderCase kHeaderCases[] = {
    {"NoKeysKeepsTheInitialValues", "frame", {"exposure 30 s", "", "cooled"}, {}},
    {"CompressedAfterOtherWords", "frame 17 Compressed rows", {}, {.CompressedRows = true}},
    {"CompressedIsCaseSensitive", "frame compressed", {}, {}},
    {"CompressedOnLineTwoIsNoFlag", "frame", {"Compressed", "Width = 9 "}, {.Width = 9}},
    {"LineOneIsNoKeyLine", "Width = 9 ", {}, {}},
    {"AllFourKeys",
     "frame",
     {"Width = 640 ", "Height = 480 ", "Background = 1050 ", "Range = 300 "},
     {.Width = 640, .Height = 480, .Background = 1000, .Range = 300}},
    {"KeysInAnyOrder",
     "frame",
     {"Range = 7 ", "Height = 3 ", "Width = 2 "},
     {.Width = 2, .Height = 3, .Range = 7}},
    {"TrailingBlankClosesTheValue", "frame", {"Width = 512 "}, {.Width = 512}},
    {"LastCharacterIsNeverTheValue", "frame", {"Width = 512"}, {.Width = 51}},
    {"NoBlankAfterTheEqualsSign", "frame", {"Width =512 "}, {.Width = 12}},
    {"TwoBlanksBeforeTheEqualsSign", "frame", {"Width  = 512 "}, {.Width = 512}},
    {"BlankInsideTheValueIsNoNumber", "frame", {"Width = 5 12 "}, {.Width = 0}},
    {"LowerCaseKeyIgnored", "frame", {"width = 512 "}, {}},
    {"KeyFollowedByColonIgnored", "frame", {"Width: 512 "}, {}},
    {"KeyFollowedByEqualsIgnored", "frame", {"Width= 512 "}, {}},
    {"LeadingBlankIgnored", "frame", {" Width = 512 "}, {}},
    {"UnkIsNoKey", "frame", {"UNK = 512 "}, {}},
    {"LineWithoutBlankIgnored", "frame", {"Width=512"}, {}},
    {"ValueThatIsNoNumberStoresZero", "frame", {"Width = abc "}, {.Width = 0}},
    {"KeyWithoutEqualsStoresZero", "frame", {"Height 480 "}, {.Height = 0}},
    {"EmptyValueStoresZero", "frame", {"Width = "}, {.Width = 0}},
    {"LastOfTwoLinesWins", "frame", {"Width = 5 ", "Width = 6 "}, {.Width = 6}},
    {"HalfRoundsUpToEven", "frame", {"Width = 511.5 "}, {.Width = 512}},
    {"HalfRoundsDownToEven", "frame", {"Width = 510.5 "}, {.Width = 510}},
    {"NegativeHalfRoundsToEven", "frame", {"Width = -2.5 "}, {.Width = 65534}},
    {"BelowHalfRoundsDown", "frame", {"Width = 510.49 "}, {.Width = 510}},
    {"Exponent", "frame", {"Width = 1e3 "}, {.Width = 1000}},
    {"PointFirst", "frame", {"Range = .7 "}, {.Range = 1}},
    {"MinusOneWraps", "frame", {"Range = -1 "}, {.Range = 65535}},
    {"AboveSixteenBitsKeepsLowBits", "frame", {"Range = 70000 "}, {.Range = 4464}},
    {"LargestSigned32BitValue", "frame", {"Range = 2147483647 "}, {.Range = 65535}},
    {"SmallestSigned32BitValue", "frame", {"Range = -2147483648 "}, {.Range = 0}},
    {"JustAboveSigned32BitRange", "frame", {"Range = 2147483648 "}, {.Range = 0}},
    {"JustBelowSigned32BitRange", "frame", {"Range = -2147483649 "}, {.Range = 0}},
    {"RoundingOutOfSigned32BitRange", "frame", {"Range = 2147483647.5 "}, {.Range = 0}},
    {"RoundingStaysInSigned32BitRange", "frame", {"Range = 2147483647.49 "}, {.Range = 65535}},
    {"FarOutOfRangeIsNoWrap", "frame", {"Range = 4294967297 "}, {.Range = 0}},
    {"InfiniteIsOutOfRange", "frame", {"Range = 1e9999 "}, {.Range = 0}},
    {"BackgroundAboveFiftyLowered", "frame", {"Background = 80 "}, {.Background = 30}},
    {"BackgroundFiftyKept", "frame", {"Background = 50 "}, {.Background = 50}},
    {"BackgroundFiftyOneLowered", "frame", {"Background = 51 "}, {.Background = 1}},
    {"BackgroundWrappedThenLowered", "frame", {"Background = -1 "}, {.Background = 65485}},
    {"KeyOnLineThirtyRead", "frame", With(Padding(28), "Height = 9 "), {.Height = 9}},
    {"KeyOnLineThirtyOneNotRead", "frame", With(Padding(29), "Height = 9 "), {}},
    {"LongLineExaminedForItsFirst255Characters",
     "frame",
     {"Width = " + std::string(244, '0') + "42" + "X" + "99999 ", "Height = 3 "},
     {.Width = 42, .Height = 3}},
};

class HeaderTest : public testing::TestWithParam<HeaderCase> {};

// Reads the header of `bytes` written as a real file; answers the exit code of the run.
int ReadHeader(test::MachineFixture& m, const std::vector<std::uint8_t>& bytes, core::RunState& run,
               bool& found) {
    // The name must match the one given to ReadCameraHeader below, which finds the file in the
    // machine's folder.
    m.dir.Write("image.cam", bytes);
    // The reader lives only until this function returns, yet callers go on to read from
    // run.CameraFile. The open rows file must therefore belong to the run and not to this object.
    input::CameraHeader camera(run, m.pc.dos);
    // A run-time error comes back as the exit code of Execute, and found may then never have been
    // assigned. Callers assert a code of 0 before they trust it.
    return m.pc.dos.Execute([&] { found = camera.ReadCameraHeader("image.cam"); });
}

// Uses EXPECT and not ASSERT, so one failing case reports each field that differs.
void ExpectLevels(const core::RunState& run, const Levels& expected) {
    EXPECT_EQ(run.Width, expected.Width);
    EXPECT_EQ(run.Height, expected.Height);
    EXPECT_EQ(run.Background, expected.Background);
    EXPECT_EQ(run.Range, expected.Range);
    EXPECT_EQ(run.CompressedRows, expected.CompressedRows);
}

TEST_P(HeaderTest, SetsTheImageVariables) {
    const HeaderCase& c = GetParam();
    test::CameraFile image;
    image.Title(c.title);
    for (const auto& line : c.lines)
        image.Line(line);
    // Declared before the run so that it is destroyed after it: the run still holds an open file
    // of this machine when the test ends.
    test::MachineFixture m;
    core::RunState run;
    bool found = false;
    ASSERT_EQ(ReadHeader(m, image.Bytes(), run, found), 0) << m.console.error();
    EXPECT_TRUE(found);
    // Camera mode follows from the file being found, not from its keys: the case without a single
    // key expects it as well.
    EXPECT_TRUE(run.CameraMode);
    ExpectLevels(run, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, HeaderTest, testing::ValuesIn(kHeaderCases), test::CaseName());

// Header texts whose line ends matter, byte for byte.
struct HeaderTextCase {
    const char* name;
    std::string text;
    // The byte that follows the text in the header block. It decides how an unfinished last line
    // ends: Ctrl-Z closes it, whereas blanks become part of it.
    std::uint8_t filler;
    Levels expected;
};

void PrintTo(const HeaderTextCase& c, std::ostream* os) {
    *os << c.name;
}

const HeaderTextCase kHeaderTextCases[] = {
    {"LineFeedBeforeCarriageReturnIsTheLastCharacter",
     "t\r\nWidth = 512\n\r\n",
     test::kCtrlZ,
     {.Width = 512}},
    {"LineFeedAloneDoesNotEndALine",
     "t\nWidth = 7 \r\nHeight = 2 \r\n",
     test::kCtrlZ,
     {.Height = 2}},
    {"CarriageReturnAloneEndsALine",
     "t\rWidth = 7 \rHeight = 2 \r",
     test::kCtrlZ,
     {.Width = 7, .Height = 2}},
    {"CtrlZEndsTheText", "t\r\nWidth = 5 \r\n\x1AHeight = 7 \r\n", ' ', {.Width = 5}},
    {"CtrlZInsideALineEndsIt", "t\r\nWidth = 64 \x1AX\r\nHeight = 7 \r\n", ' ', {.Width = 64}},
    {"FinalLineEndedByCtrlZFiller", "t\r\nWidth = 8 ", test::kCtrlZ, {.Width = 8}},
    {"FinalLineRunsOnIntoBlankFiller", "t\r\nWidth = 8 ", ' ', {.Width = 0}},
    {"CompressedOnAFinalLineOne", "frame Compressed", test::kCtrlZ, {.CompressedRows = true}},
    {"EmptyHeaderText", "", test::kCtrlZ, {}},
};

class HeaderTextTest : public testing::TestWithParam<HeaderTextCase> {};

TEST_P(HeaderTextTest, SetsTheImageVariables) {
    const HeaderTextCase& c = GetParam();
    test::CameraFile image;
    // Sets the text raw instead of through Title and Line, because the line ends themselves are
    // under test.
    image.HeaderText(c.text).Filler(c.filler);
    test::MachineFixture m;
    core::RunState run;
    bool found = false;
    ASSERT_EQ(ReadHeader(m, image.Bytes(), run, found), 0) << m.console.error();
    EXPECT_TRUE(found);
    ExpectLevels(run, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, HeaderTextTest, testing::ValuesIn(kHeaderTextCases),
                         test::CaseName());

TEST(ReadCameraHeader, MissingFileChangesNothingAndSaysSo) {
    test::MachineFixture m;
    core::RunState run;
    input::CameraHeader camera(run, m.pc.dos);
    // Starts as true so that the false expected below can only come from the call.
    bool found = true;
    EXPECT_EQ(m.pc.dos.Execute([&] { found = camera.ReadCameraHeader("abc.img"); }), 0);
    EXPECT_FALSE(found);
    EXPECT_FALSE(run.CameraMode);
    EXPECT_FALSE(run.CameraFile.IsOpen());
    ExpectLevels(run, {});
    EXPECT_EQ(m.console.output(),
              "\nThere is no file >>abc.img<<. Spell the name correctly, please.\n");
}

TEST(ReadCameraHeader, OpensTheRowsForReadingOnlyAtByte2048) {
    // Both row formats must start at the same place, but they differ in record size: two-byte
    // pixels when raw, single bytes when compressed.
    for (const bool compressed : {false, true}) {
        test::CameraFile image;
        if (compressed) image.Compressed();
        image.Size(2, 1).Row({0x1234, 0x5678});
        test::MachineFixture m;
        core::RunState run;
        bool found = false;
        ASSERT_EQ(ReadHeader(m, image.Bytes(), run, found), 0);
        ASSERT_TRUE(run.CameraFile.IsOpen());
        // The mask keeps just the access mode, so other flags passed to open do not disturb the
        // comparison. The rows are opened after the header text, which makes the last open theirs.
        EXPECT_EQ(m.files.last_open_flags() & O_ACCMODE, O_RDONLY);
        EXPECT_EQ(run.CameraFile.name, "image.cam");
        EXPECT_EQ(run.CameraFile.record_size, compressed ? 1u : 2u);
        std::vector<std::uint8_t> next(4);
        ASSERT_EQ(m.pc.dos.Execute([&] {
            // The count is in records, so 4 / 2 = 2 raw records or 4 / 1 = 4 compressed ones both
            // fill the four bytes of next.
            m.pc.dos.BlockRead(run.CameraFile, next, 4 / run.CameraFile.record_size);
        }),
                  0);
        // Pixels are stored low byte first: 0x1234 is 34 12. A compressed row puts a 16-bit length
        // in the same byte order before its first pixel.
        const std::vector<std::uint8_t> raw = {0x34, 0x12, 0x78, 0x56};
        const std::vector<std::uint8_t> coded_start = {0x05, 0x00, 0x34, 0x12};  // length 5
        EXPECT_EQ(next, compressed ? coded_start : raw);
    }
}

TEST(ReadCameraHeader, ReadOnlyImageIsOpenedWithoutWriteAccess) {
    // Root may write anything, so a read-only file is in memory here; the binary is run as an
    // unprivileged user on a real read-only file elsewhere.
    test::MemoryMachineFixture m;
    test::CameraFile image;
    image.Size(1, 1).Row({7});
    m.files.Add("image.cam", image.Bytes());
    m.files.MakeReadOnly("image.cam");
    core::RunState run;
    input::CameraHeader camera(run, m.pc.dos);
    bool found = false;
    EXPECT_EQ(m.pc.dos.Execute([&] { found = camera.ReadCameraHeader("image.cam"); }), 0)
        << m.console.error();
    EXPECT_TRUE(found);
    // An assertion, since the next lines index both entries: first the header text, then the rows.
    ASSERT_EQ(m.files.opened.size(), 2u);
    EXPECT_EQ(m.files.opened[0].second, pc::dos::Access::kRead);
    EXPECT_EQ(m.files.opened[1].second, pc::dos::Access::kRead);
    EXPECT_EQ(m.files.open_files(), 1);  // the header text is closed, the rows stay open
}

TEST(ReadCameraHeader, HeaderShorterThanItsBlockIsNoError) {
    test::MachineFixture m;
    core::RunState run;
    bool found = false;
    // The file is 19 bytes long, so byte 2048, where rows begin, lies beyond its end. Opening the
    // rows there must still succeed.
    const std::string text = "frame\r\nWidth = 3 \r\n";
    ASSERT_EQ(ReadHeader(m, std::vector<std::uint8_t>(text.begin(), text.end()), run, found), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(run.Width, 3);
    EXPECT_TRUE(run.CameraFile.IsOpen());
}

TEST(ReadCameraHeader, ReadErrorInTheHeaderIsARunTimeError) {
    test::MemoryMachineFixture m;
    test::CameraFile image;
    m.files.Add("image.cam", image.Bytes());
    // The file exists and opens, so the failure comes from reading it; a missing file would give a
    // message and exit code 0 instead.
    m.files.FailRead("image.cam");
    core::RunState run;
    input::CameraHeader camera(run, m.pc.dos);
    EXPECT_EQ(m.pc.dos.Execute([&] { camera.ReadCameraHeader("image.cam"); }), 100);
    EXPECT_EQ(m.console.error(), "Runtime error 100 at ReadCameraHeader.\n");
}

}  // namespace
