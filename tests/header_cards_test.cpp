// FITS header cards read as they stand, and the signs that a file is a standard FITS file
// already, on real files: hand-made blocks, files of the standard writer, a gzip stream.
#include "fits/header_cards.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/testing/case_name.h"
#include "tests/testing/fits_file.h"
#include "tests/testing/machine_fixture.h"

namespace {

using fits::StandardSign;
using test::FitsBlocks;

// Neighbouring pixels differ, with x and y counted from 1: the two pixels of a 2 x 1 image are 11
// and 12.
std::uint16_t Ramp(int x, int y) {
    return static_cast<std::uint16_t>(x + 10 * y);
}

// A DOS-era image of 2 x 1 pixels whose header holds `cards` after the five leading ones.
FitsBlocks ImageWith(const std::vector<std::string>& cards) {
    // The cards have to go in before End, and the rows after it, since a FITS header closes with
    // END and the data starts at the next block. PadData then fills the data up to a whole block.
    FitsBlocks fits = FitsBlocks::Primary(16, 2, 1);
    for (const std::string& card : cards)
        fits.Card(card);
    fits.End().ViewerRows(2, 1, Ramp).PadData();
    return fits;
}

// A file to make and the sign expected of it. The file is made by a function because the table
// exists before any test has a folder to write to. The text is the wording shown with the sign,
// empty where there is none.
struct SignCase {
    const char* name;
    std::function<std::string(const test::TempDir&)> make;  // answers the file's path
    StandardSign sign;
    std::string text;
};

void PrintTo(const SignCase& c, std::ostream* out) {
    *out << c.name;
}

const SignCase kSignCases[] = {
    {"DosEraImageHasNone",
     [](const test::TempDir& dir) { return ImageWith({"OBJECT  = 'M 31'"}).WriteTo(dir, "a.fit"); },
     StandardSign::kNone, ""},
    {"CameraFileHasNone",
     [](const test::TempDir& dir) { return dir.Write("a.cam", "Camera\rWidth = 2 \r"); },
     StandardSign::kNone, ""},
    {"MissingFileHasNone", [](const test::TempDir& dir) { return dir / "missing.fit"; },
     StandardSign::kNone, ""},
    {"Gzip",
     [](const test::TempDir& dir) {
         // The two bytes 1F 8B that open a gzip stream are enough for the sign; there is no packed
         // image behind them.
         return dir.Write("a.fits.gz", std::vector<std::uint8_t>{0x1F, 0x8B, 8, 0, 0, 0});
     },
     StandardSign::kGzip, "gzip-compressed"},
    {"OwnExport",
     [](const test::TempDir& dir) {
         // BZERO stands first in the header and is a sign by itself, yet ORIGIN is the expected
         // answer: the order of precedence belongs to the signs, not to the cards.
         return ImageWith({"BZERO   =                32768", "ORIGIN  = 'greyview-export'"})
             .WriteTo(dir, "a.fits");
     },
     StandardSign::kExportOrigin, "ORIGIN 'greyview-export'"},
    {"Bzero",
     [](const test::TempDir& dir) {
         // The blanks before the number and the comment after the slash do not reach the text.
         return ImageWith({"BZERO   =                32768 / offset"}).WriteTo(dir, "a.fit");
     },
     StandardSign::kBzero, "BZERO 32768"},
    {"Bscale",
     [](const test::TempDir& dir) {
         return ImageWith({"BSCALE  =                  2.5"}).WriteTo(dir, "a.fit");
     },
     StandardSign::kBscale, "BSCALE 2.5"},
    {"Blank",
     [](const test::TempDir& dir) {
         return ImageWith({"BLANK   =               -32768"}).WriteTo(dir, "a.fit");
     },
     StandardSign::kBlank, "BLANK -32768"},
    {"ThreeAxes",
     [](const test::TempDir& dir) {
         // Built card by card because Primary writes two axes. The third axis has length 1, so the
         // pixels are those of a flat image and NAXIS alone makes the sign.
         FitsBlocks fits;
         fits.Card("SIMPLE  =                    T")
             .Key("BITPIX", 16)
             .Key("NAXIS", 3)
             .Key("NAXIS1", 2)
             .Key("NAXIS2", 1)
             .Key("NAXIS3", 1)
             .End()
             .ViewerRows(2, 1, Ramp)
             .PadData();
         return fits.WriteTo(dir, "a.fit");
     },
     StandardSign::kAxes, "NAXIS 3"},
    {"FloatPixels",
     [](const test::TempDir& dir) {
         // BITPIX -32 means 32-bit floating point. No pixel rows are written, so the header has to
         // settle it.
         return FitsBlocks::Primary(-32, 2, 1).End().PadBlock().WriteTo(dir, "a.fit");
     },
     StandardSign::kBitpix, "BITPIX -32"},
    {"ExtensionAfterTheData",
     [](const test::TempDir& dir) {
         // The extension starts in the block after the padded data, so it is found only by
         // stepping over the 2 x 1 pixels and their filler. Its name keeps the quotes and blanks
         // of the card.
         FitsBlocks fits = FitsBlocks::Primary(16, 2, 1);
         fits.Card("EXTEND  =                    T").End().ViewerRows(2, 1, Ramp).PadData();
         fits.Card("XTENSION= 'IMAGE   '").Key("BITPIX", 16).Key("NAXIS", 0).End();
         return fits.WriteTo(dir, "a.fit");
     },
     StandardSign::kExtension, "an extension, XTENSION 'IMAGE   '"},
    {"ExtendWithNothingAfterIsNone",
     [](const test::TempDir& dir) {
         // EXTEND merely allows extensions; without one behind the data it is no sign.
         return ImageWith({"EXTEND  =                    T"}).WriteTo(dir, "a.fit");
     },
     StandardSign::kNone, ""},
    {"TileCompressedImage",
     [](const test::TempDir& dir) {
         // NAXIS 0 means no data, so the extension follows directly on the first header. ZIMAGE in
         // it makes the difference: the answer is the tile-compressed image and not the plain
         // extension of the case above.
         FitsBlocks fits;
         fits.Card("SIMPLE  =                    T")
             .Key("BITPIX", 16)
             .Key("NAXIS", 0)
             .Card("EXTEND  =                    T")
             .End();
         fits.Card("XTENSION= 'BINTABLE'").Key("BITPIX", 8).Key("NAXIS", 2);
         fits.Card("ZIMAGE  =                    T").End();
         return fits.WriteTo(dir, "a.fits");
     },
     StandardSign::kTileCompressed, "a tile-compressed image"},
    {"BzeroAfterFiveHundredAndSeventyCards",
     [](const test::TempDir& dir) {
         // Five leading cards and 565 fillers put BZERO at card 571. A block holds 2880 / 80 = 36
         // cards, so it lies in the 16th block and a search of the first blocks alone would miss
         // it.
         FitsBlocks fits = FitsBlocks::Primary(16, 2, 1);
         fits.Fillers(565).Card("BZERO   =                32768");
         fits.End().ViewerRows(2, 1, Ramp).PadData();
         return fits.WriteTo(dir, "a.fit");
     },
     StandardSign::kBzero, "BZERO 32768"},
    {"StandardWritersUnsignedImage",
     [](const test::TempDir& dir) {
         // FITS has no unsigned 16-bit pixels, so the library stores them signed with BZERO 32768.
         return test::WriteFitsImage(dir, "a.fits",
                                     {.bitpix = test::kUnsignedShortImage, .axes = {4, 3}});
     },
     StandardSign::kBzero, "BZERO 32768"},
};

class StandardSignTest : public testing::TestWithParam<SignCase> {};

// The fixture comes before the file, since make writes into the fixture's folder, and the search
// reads through the same machine's DOS. The sign and its text are checked separately.
TEST_P(StandardSignTest, IsTheFirstSignTheFileShows) {
    const SignCase& c = GetParam();
    // The row whose file the library itself writes, and so the one that needs it. The name is
    // compared as a string because == on two char pointers would compare addresses.
    if (c.name == std::string("StandardWritersUnsignedImage")) {
        GREYVIEW_REQUIRE(test::kHaveCfitsio, "libcfitsio-dev");
    }
    test::MachineFixture m;
    const std::string path = c.make(m.dir);
    const fits::StandardSignFound found = fits::FindStandardSign(m.pc.dos, path);
    EXPECT_EQ(found.sign, c.sign);
    EXPECT_EQ(found.text, c.text);
}

INSTANTIATE_TEST_SUITE_P(Table, StandardSignTest, testing::ValuesIn(kSignCases), test::CaseName());

// Five leading cards and 570 fillers make 575; END is not among the cards returned. With END the
// header is 576 cards, exactly 16 blocks of 36, so END is the last card of its block.
TEST(HeaderCards, AreEveryCardUpToEndWhateverTheHeadersLength) {
    test::MachineFixture m;
    FitsBlocks fits = FitsBlocks::Primary(16, 2, 1);
    fits.Fillers(570).End().ViewerRows(2, 1, Ramp).PadData();
    const std::string path = fits.WriteTo(m.dir, "long.fit");

    const std::vector<std::string> cards = fits::ReadHeaderCards(m.pc.dos, path);
    // Fatal, because the checks below index up to card 574.
    ASSERT_EQ(cards.size(), 575u);
    EXPECT_EQ(cards[0].substr(0, 30), "SIMPLE  =                    T");
    EXPECT_EQ(cards[574], test::FitsCard("COMMENT filler 570"));
}

// The value is expected as text, just as the card spells it: a string keeps its quotes.
struct ValueCase {
    const char* name;
    const char* card;
    const char* value;
};

void PrintTo(const ValueCase& c, std::ostream* out) {
    *out << c.name;
}

// A slash inside quotes does not start the comment, and a doubled quote neither closes the string
// nor is made single. COMMENT has no value even with an equals sign after it, and an empty value
// field gives the same empty text.
const ValueCase kValueCases[] = {
    {"Integer", "NAXIS1  =                  512 / pixels", "512"},
    {"StringWithSlash", "OBJECT  = 'a/b ''x'' ' / name", "'a/b ''x'' '"},
    {"Commentary", "COMMENT = not a value", ""},
    {"Undefined", "BLANK   =", ""},
};

class CardValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(CardValueTest, MatchesTable) {
    EXPECT_EQ(fits::CardValue(test::FitsCard(GetParam().card)), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Table, CardValueTest, testing::ValuesIn(kValueCases), test::CaseName());

}  // namespace
