// The graphics driver file: its layout, the refusal of damaged files, the driver source text,
// and the file the build put next to the binary.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pc/bgi/driver_file.h"
#include "tests/testing/case_name.h"
#include "tests/testing/support.h"

namespace {

using pc::bgi::DriverImage;
using pc::bgi::DriverMode;

// The highest colour number is 255 for 256 colours. Width and bytes per row are equal because each
// pixel takes one byte.
constexpr DriverMode kMode3 = {.number = 3,
                               .width = 800,
                               .height = 600,
                               .max_colour = 255,
                               .bytes_per_row = 800,
                               .bank_kb = 64};

// The SVGA256 file with its one mode, byte by byte; the check value was computed by zlib.
const std::vector<std::uint8_t> kSvga256File = {
    'G',  'V',  'B',  'G',  'I',  0x0D, 0x0A, 0x1A,                          // magic
    0x01, 0x00,                                                              // version 1
    'S',  'V',  'G',  'A',  '2',  '5',  '6',  0x00,                          // name
    0x01, 0x00,                                                              // one mode
    0x03, 0x00, 0x20, 0x03, 0x58, 0x02, 0xFF, 0x00, 0x20, 0x03, 0x40, 0x00,  // 3: 800 x 600
    0xF8, 0x49, 0x92, 0x01,                                                  // CRC-32
};

// The widely published check value of CRC-32 for these nine digits. It ties the function to the
// standard independently of any driver file.
TEST(DriverFile, Crc32MatchesTheStandardCheckValue) {
    const std::string text = "123456789";
    EXPECT_EQ(pc::bgi::Crc32(std::vector<std::uint8_t>(text.begin(), text.end())), 0xCBF43926u);
}

// Compares with fixed bytes. A layout change made alike in encoder and decoder would pass the
// round trip below, but not this test.
TEST(DriverFile, EncodesTheLayoutByteForByte) {
    EXPECT_EQ(pc::bgi::EncodeDriverFile({.name = "SVGA256", .modes = {kMode3}}), kSvga256File);
}

// The short name fills 3 of the 8 name bytes, so decoding must drop the padding. The second mode
// checks that the records follow each other in order, and that mode number 0 is allowed.
TEST(DriverFile, DecodesWhatItEncodes) {
    const DriverImage image = {.name = "A_1",
                               .modes = {kMode3,
                                         {.number = 0,
                                          .width = 320,
                                          .height = 200,
                                          .max_colour = 15,
                                          .bytes_per_row = 160,
                                          .bank_kb = 64}}};
    EXPECT_EQ(pc::bgi::DecodeDriverFile(pc::bgi::EncodeDriverFile(image)), image);
}

TEST(DriverFile, TheBuildPutsTheSvga256DriverNextToTheBinary) {
    const auto bytes = test::ReadFileBytes(test::DriverFilePath());
    const auto image = pc::bgi::DecodeDriverFile(bytes);
    // Stops here if nothing was decoded, because the lines below read through the optional.
    ASSERT_TRUE(image.has_value()) << test::DriverFilePath() << " is missing or damaged";
    EXPECT_EQ(image->name, "SVGA256");
    EXPECT_THAT(image->modes, testing::ElementsAre(kMode3));
}

struct DamageCase {
    const char* name;
    std::size_t at;       // byte to change (ignored when `resize` is set)
    std::uint8_t value;   // its new value
    bool resize = false;  // instead, make the file `size` bytes long
    std::size_t size = 0;
    // Without this the outdated check value alone would get the file refused, and the rule that
    // the row is about would not be reached.
    bool fix_check = false;  // recompute the check value afterwards
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

// The file has 36 bytes. The name starts at 10, the number of modes at 18 and the mode record at
// 20, with the width at 22 and the highest colour at 26; the check value starts at 32. A zero at
// 15 ends the name after "SVGA2" but leaves a '6' in the padding.
const DamageCase kDamageCases[] = {
    {"Empty", 0, 0, true, 0},
    {"CutInTheHeader", 0, 0, true, 10},
    {"LastByteMissing", 0, 0, true, 35},
    {"ByteAppended", 0, 0, true, 37},
    {"MagicChanged", 0, 'g'},
    {"MagicLineEndAltered", 5, 0x0A},
    {"VersionTwo", 8, 0x02, false, 0, true},
    {"NoModes", 18, 0x00, false, 0, true},
    {"MoreModesThanTheFileHolds", 18, 0x02, false, 0, true},
    {"NameInLowerCase", 10, 's', false, 0, true},
    {"NameWithGarbageInItsPadding", 15, 0x00, false, 0, true},
    {"ModeWithoutColours", 26, 0x00, false, 0, true},
    {"ModeWidthAltered", 22, 0x21},
    {"CheckValueAltered", 32, 0xF9},
};

class DriverFileDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(DriverFileDamage, IsRefused) {
    const DamageCase& c = GetParam();
    std::vector<std::uint8_t> bytes = kSvga256File;
    if (c.resize) {
        // A longer size is filled with zeros, so 37 appends one zero byte; a shorter one cuts the
        // end off.
        bytes.resize(c.size, 0);
    } else {
        bytes[c.at] = c.value;
    }
    if (c.fix_check) {
        // The check value covers everything before itself, so its own last four bytes are left out
        // of the sum.
        const std::uint32_t crc =
            pc::bgi::Crc32(std::span(bytes).first(bytes.size() - pc::bgi::kDriverCheckSize));
        // Stored with the lowest byte first: 0x019249F8 becomes F8 49 92 01.
        for (std::size_t i = 0; i < 4; ++i) {
            bytes[bytes.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
        }
    }
    EXPECT_EQ(pc::bgi::DecodeDriverFile(bytes), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Table, DriverFileDamage, testing::ValuesIn(kDamageCases),
                         test::CaseName());

// The text mixes what the parser must accept: a comment line, an empty line, a comment after a
// value, a carriage return before the line end, a leading tab and a last line without a line end.
TEST(DriverSource, GivesTheDriverItDescribes) {
    std::string error;
    const auto image = pc::bgi::ParseDriverSource(
        "# comment\n\ndriver SVGA256   # the name\r\nmode 3 800 600 256 800 64\n"
        "\tmode 0 320 200 65536 640 64",
        error);
    ASSERT_TRUE(image.has_value()) << error;
    EXPECT_EQ(image->name, "SVGA256");
    ASSERT_EQ(image->modes.size(), 2u);
    EXPECT_EQ(image->modes[0], kMode3);
    // The source counts colours while the image keeps the highest colour number, so 65536 is
    // accepted here and becomes 65535.
    EXPECT_EQ(image->modes[1].max_colour, 65535);
}

// Encodes the source text anew and compares it with the built file, so it fails when the two have
// drifted apart.
TEST(DriverSource, TheDriversFolderHoldsTheSourceOfTheBuiltFile) {
    const auto text = test::ReadFileBytes(test::SourceDir() + "/drivers/SVGA256.txt");
    std::string error;
    const auto image = pc::bgi::ParseDriverSource(std::string(text.begin(), text.end()), error);
    ASSERT_TRUE(image.has_value()) << error;
    EXPECT_EQ(pc::bgi::EncodeDriverFile(*image), test::ReadFileBytes(test::DriverFilePath()));
}

struct SourceErrorCase {
    const char* name;
    const char* text;
    const char* error;
};

void PrintTo(const SourceErrorCase& c, std::ostream* os) {
    *os << c.name;
}

// Errors found while reading a line begin with its number; those about the driver as a whole do
// not. One colour gives a highest colour of 0 and is reported by mode number, while 0 colours is
// already refused on its line. "SVGA25600" has 9 characters, one more than the name field holds.
const SourceErrorCase kSourceErrorCases[] = {
    {"NoDriverName", "mode 3 800 600 256 800 64\n", "the source names no driver"},
    {"NoMode", "driver SVGA256\n", "the driver offers no mode"},
    {"NamedTwice", "driver A\ndriver B\n", "line 2: the driver is named twice"},
    {"NameTooLong", "driver SVGA25600\n", "line 1: a driver name is 1 to 8 of A-Z, 0-9 and _"},
    {"ModeFieldMissing", "driver A\nmode 3 800 600 256 800\n",
     "line 2: expected: mode NUMBER WIDTH HEIGHT COLOURS BYTES-PER-ROW BANK-KB"},
    {"NumberTooBig", "driver A\nmode 3 65536 600 256 800 64\n",
     "line 2: '65536' is not a number from 0 to 65535"},
    {"NegativeNumber", "driver A\nmode -3 800 600 256 800 64\n",
     "line 2: '-3' is not a number from 0 to 65535"},
    {"OneColour", "driver A\nmode 3 800 600 1 800 64\n", "mode 3 has fewer than 2 colours"},
    {"NoColours", "driver A\nmode 3 800 600 0 800 64\n", "line 2: a mode has at least 2 colours"},
    {"ModeTwice", "driver A\nmode 3 800 600 256 800 64\nmode 3 1 1 2 1 64\n",
     "mode 3 is listed twice"},
    {"UnknownWord", "driver A\nfont 1\n", "line 2: unknown word 'font'"},
};

class DriverSourceError : public testing::TestWithParam<SourceErrorCase> {};

// Both results matter: no image may come back, and the text must match exactly because it is what
// the writer of a driver source gets to see.
TEST_P(DriverSourceError, IsReported) {
    std::string error;
    EXPECT_EQ(pc::bgi::ParseDriverSource(GetParam().text, error), std::nullopt);
    EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Table, DriverSourceError, testing::ValuesIn(kSourceErrorCases),
                         test::CaseName());

}  // namespace
