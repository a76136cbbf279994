// The FITS header reader on real files: which names it opens, which headers it accepts, the
// geometry it takes from them, and its quiet refusals.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "fits/fits_reader.h"
#include "tests/testing/case_name.h"
#include "tests/testing/fits_file.h"
#include "tests/testing/machine_fixture.h"

namespace {

using test::FitsBlocks;
using test::FitsCard;
using test::FitsValueCard;

// A FITS reader on a fresh PC over a temporary folder; names are relative to the folder.
struct HeaderFixture {
    // Has to be declared before the reader, which is initialised from its DOS; members are built
    // in the order they are declared.
    test::MachineFixture m;
    fits::FitsReader fits{m.pc.dos};

    std::string Write(std::string_view name, const FitsBlocks& blocks) {
        return blocks.WriteTo(m.dir, name);
    }

    // Calls the reader directly, for tests where it is expected to return. Tests that expect a
    // run-time error call it inside Execute, which turns the error into an exit code.
    bool Read(std::string_view name) { return fits.ReadFitsHeader(name); }
};

// `card` with `text` written over it from column `column` (from 1).
std::string At(std::string_view card_start, std::size_t column, std::string_view text) {
    // The card is padded to 80 columns first, so that the column exists. As many characters are
    // replaced as are written, so the columns after the text do not move. `column` must be at
    // least 1, since 0 would wrap around in the subtraction.
    std::string card = FitsCard(card_start);
    card.replace(column - 1, text.size(), text);
    return FitsCard(card);
}

// A small, valid image: BITPIX 16, 4 x 3 pixels, one header block and one data block.
FitsBlocks SmallImage() {
    FitsBlocks fits = FitsBlocks::Primary(16, 4, 3);
    // The END card has to be written before the pixels: it closes the header block, and the 24
    // bytes of pixels then start a block of their own.
    fits.End().ViewerRows(4, 3, [](int x, int y) { return static_cast<std::uint16_t>(x * y); });
    fits.PadData();
    return fits;
}

// The other tests rest on hand-made cards, so these are first compared with the output of an
// independent writer. A mistake in the builder could otherwise agree with the same mistake in the
// reader.
TEST(FitsBuilder, HandMadeCardsStandWhereTheStandardWriterPutsThem) {
    GREYVIEW_REQUIRE(test::kHaveCfitsio, "libcfitsio-dev");
    test::TempDir dir;
    const auto standard = test::ReadFileBytes(
        test::WriteFitsImage(dir, "standard.fit", {.bitpix = 16, .axes = {512, 480}}));
    const auto hand_made = FitsBlocks::Primary(16, 512, 480).End().Bytes();
    // One header block: 36 cards of 80 bytes.
    ASSERT_EQ(hand_made.size(), 2880u);
    ASSERT_GE(standard.size(), 2880u);
    // Covers SIMPLE, BITPIX, NAXIS, NAXIS1 and NAXIS2. Later columns may hold comments, which are
    // free to differ.
    for (std::size_t card = 0; card < 5; ++card) {
        // Keyword, value indicator and fixed-format value: columns 1 to 30.
        const auto at = static_cast<std::ptrdiff_t>(card * 80);
        EXPECT_EQ(std::string(hand_made.begin() + at, hand_made.begin() + at + 30),
                  std::string(standard.begin() + at, standard.begin() + at + 30));
    }
    // Card 6 takes bytes 400 to 479. It is checked in the hand-made header alone, because another
    // writer may put more cards before END.
    EXPECT_EQ(std::string(hand_made.begin() + 400, hand_made.begin() + 480), FitsCard("END"));
}

// ---- Names.

struct NameCase {
    const char* name;
    std::vector<std::string> files;  // written in the folder, a small valid image each
    std::string typed;
    bool accepted;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

// ".fit" is added when the typed name has no point anywhere, directories included. So data.d/IMAGE
// and sub/../IMAGE are opened as they stand, and IMAGE becomes IMAGE.fit, in lower case. In the
// last row just the 79-character name exists, so a reader that cut the typed name to 79 characters
// would wrongly accept it.
const NameCase kNameCases[] = {
    {"NoPointGetsFitAppended", {"IMAGE.fit"}, "IMAGE", true},
    {"NoPointDoesNotOpenTheBareName", {"IMAGE"}, "IMAGE", false},
    {"AppendedExtensionIsLowerCase", {"IMAGE.FIT"}, "IMAGE", false},
    {"ExtensionGivenIsUsedAsTyped", {"IMAGE.FTS"}, "IMAGE.FTS", true},
    {"ExtensionGivenGetsNothingAppended", {"IMAGE.FTS.fit"}, "IMAGE.FTS", false},
    {"PointInTheDirectoryPartCounts", {"data.d/IMAGE"}, "data.d/IMAGE", true},
    {"PointInTheDirectoryPartStopsTheAppending", {"data.d/IMAGE.fit"}, "data.d/IMAGE", false},
    {"PointsOfAParentDirectoryCount", {"IMAGE"}, "sub/../IMAGE", true},
    {"TrailingPointIsAPoint", {"IMAGE."}, "IMAGE.", true},
    {"LongNameIsUsedWhole", {std::string(120, 'n') + ".fit"}, std::string(120, 'n'), true},
    {"LongNameIsNotCutTo79", {std::string(79, 'n')}, std::string(79, 'n') + ".fit", false},
};

class FitsNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(FitsNameTest, OpensTheNameTheRuleGives) {
    const NameCase& c = GetParam();
    HeaderFixture f;
    // Made for each row because the host can resolve sub/../IMAGE only if sub exists.
    std::filesystem::create_directories(f.m.dir.path() / "sub");
    for (const auto& file : c.files) {
        std::filesystem::create_directories((f.m.dir.path() / file).parent_path());
        f.Write(file, SmallImage());
    }
    EXPECT_EQ(f.Read(c.typed), c.accepted);
    EXPECT_EQ(f.fits.state.FitsOpen, c.accepted);
    // A refusal is told by the result alone: neither the output nor the error stream gets a
    // message.
    EXPECT_EQ(f.m.console.output(), "");
    EXPECT_EQ(f.m.console.error(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, FitsNameTest, testing::ValuesIn(kNameCases), test::CaseName());

TEST(FitsHeader, MissingFileIsAQuietFalse) {
    HeaderFixture f;
    EXPECT_FALSE(f.Read("IMAGE"));
    EXPECT_FALSE(f.Read("nowhere/IMAGE.fit"));
    EXPECT_FALSE(f.fits.state.FitsOpen);
    EXPECT_EQ(f.m.console.output(), "");
    EXPECT_EQ(f.m.console.error(), "");
    // The failed openings must not leave an error code behind in the DOS for later operations to
    // meet.
    EXPECT_EQ(f.m.pc.dos.error_code(), 0);
}

TEST(FitsHeader, DirectoryOfTheNameIsAQuietFalse) {
    HeaderFixture f;
    // Carries the extension already, since the reader looks for IMAGE.fit when IMAGE is typed.
    std::filesystem::create_directory(f.m.dir.path() / "IMAGE.fit");
    EXPECT_FALSE(f.Read("IMAGE"));
    EXPECT_EQ(f.m.console.output(), "");
}

TEST(FitsHeader, FileShorterThanOneBlockIsAQuietFalse) {
    HeaderFixture f;
    const auto whole = SmallImage().Bytes();
    // An empty file, a single card, and one byte less than the 2880 of a block.
    for (const std::size_t size : {std::size_t{0}, std::size_t{80}, std::size_t{2879}}) {
        f.m.dir.Write("IMAGE.fit", std::vector<std::uint8_t>(
                                       whole.begin(), whole.begin() + static_cast<long>(size)));
        EXPECT_FALSE(f.Read("IMAGE")) << size << " bytes";
    }
    EXPECT_EQ(f.m.console.output(), "");
}

// ---- Headers refused.

struct RefusedCase {
    const char* name;
    std::vector<std::string> cards;  // the header, padded to its block, then one data block
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

// The valid cards from which the refused headers are put together. They are strings built at
// start-up in the order of their definition, so they have to stay above the tables that copy them.
const std::string kSimple = FitsValueCard("SIMPLE", "T");
const std::string kBitpix = FitsValueCard("BITPIX", 16);
const std::string kNaxis = FitsValueCard("NAXIS", 2);
const std::string kNaxis1 = FitsValueCard("NAXIS1", 4);
const std::string kNaxis2 = FitsValueCard("NAXIS2", 3);
const std::string kEnd = FitsCard("END");

// Each row spoils a valid header in one respect. The T of SIMPLE must stand in column 30, keywords
// must be upper case and start in column 1, the leading five cards must follow each other in
// order, and NAXIS must read as 2. The shifted cards drop their last column to stay 80 long, so
// the cards after them are not displaced. In "END   X" the X stands in column 7, inside the eight
// columns of the keyword.
const RefusedCase kRefusedCases[] = {
    {"SimpleFalse", {FitsValueCard("SIMPLE", "F"), kBitpix, kNaxis, kNaxis1, kNaxis2, kEnd}},
    {"SimpleTInColumn29", {At("SIMPLE  =", 29, "T"), kBitpix, kNaxis, kNaxis1, kNaxis2, kEnd}},
    {"SimpleTInColumn31", {At("SIMPLE  =", 31, "T"), kBitpix, kNaxis, kNaxis1, kNaxis2, kEnd}},
    {"SimpleLowerCaseT", {FitsValueCard("SIMPLE", "t"), kBitpix, kNaxis, kNaxis1, kNaxis2, kEnd}},
    {"SimpleLowerCase", {FitsValueCard("simple", "T"), kBitpix, kNaxis, kNaxis1, kNaxis2, kEnd}},
    {"SimpleShiftedOneColumn",
     {" " + kSimple.substr(0, 79), kBitpix, kNaxis, kNaxis1, kNaxis2, kEnd}},
    {"BitpixLowerCase", {kSimple, FitsValueCard("bitpix", 16), kNaxis, kNaxis1, kNaxis2, kEnd}},
    {"BitpixShiftedOneColumn",
     {kSimple, " " + kBitpix.substr(0, 79), kNaxis, kNaxis1, kNaxis2, kEnd}},
    {"Naxis1LowerCase", {kSimple, kBitpix, kNaxis, FitsValueCard("naxis1", 4), kNaxis2, kEnd}},
    {"Naxis2ShiftedOneColumn",
     {kSimple, kBitpix, kNaxis, kNaxis1, " " + kNaxis2.substr(0, 79), kEnd}},
    {"BitpixBeforeSimple", {kBitpix, kSimple, kNaxis, kNaxis1, kNaxis2, kEnd}},
    {"Naxis1BeforeNaxis", {kSimple, kBitpix, kNaxis1, kNaxis, kNaxis2, kEnd}},
    {"Naxis2BeforeNaxis1", {kSimple, kBitpix, kNaxis, kNaxis2, kNaxis1, kEnd}},
    {"CardBetweenTheLeadingFive",
     {kSimple, kBitpix, kNaxis, kNaxis1, FitsValueCard("EXTEND", "T"), kNaxis2, kEnd}},
    {"Naxis2Missing", {kSimple, kBitpix, kNaxis, kNaxis1, kEnd}},
    {"NaxisThreeWithAxesFollowing",
     {kSimple, kBitpix, FitsValueCard("NAXIS", 3), kNaxis1, kNaxis2, FitsValueCard("NAXIS3", 2),
      kEnd}},
    {"NaxisOne", {kSimple, kBitpix, FitsValueCard("NAXIS", 1), kNaxis1, kNaxis2, kEnd}},
    {"NaxisZero", {kSimple, kBitpix, FitsValueCard("NAXIS", 0), kEnd}},
    {"NaxisValueFollowedByACommentInItsColumns",
     {kSimple, kBitpix, At("NAXIS   =", 11, "2 / axes"), kNaxis1, kNaxis2, kEnd}},
    {"NoEndCard", {kSimple, kBitpix, kNaxis, kNaxis1, kNaxis2}},
    {"EndLowerCase", {kSimple, kBitpix, kNaxis, kNaxis1, kNaxis2, FitsCard("end")}},
    {"EndShiftedOneColumn", {kSimple, kBitpix, kNaxis, kNaxis1, kNaxis2, FitsCard(" END")}},
    {"EndFollowedByTextInTheKeyword",
     {kSimple, kBitpix, kNaxis, kNaxis1, kNaxis2, FitsCard("END   X")}},
};

class FitsRefusedTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(FitsRefusedTest, IsAQuietFalse) {
    HeaderFixture f;
    FitsBlocks blocks;
    for (const auto& card : GetParam().cards)
        blocks.Card(card);
    // The header block is filled up and a whole data block follows, so the file is long enough and
    // the refusal has to come from the cards.
    blocks.PadBlock().Data({0x01, 0x02}).PadData();
    f.Write("IMAGE.fit", blocks);
    EXPECT_FALSE(f.Read("IMAGE"));
    EXPECT_FALSE(f.fits.state.FitsOpen);
    // The file has been opened by the time its cards are judged, so a refusal has to close it as
    // well as answer false.
    EXPECT_FALSE(f.fits.state.FitsFile.IsOpen());
    EXPECT_EQ(f.m.console.output(), "");
    EXPECT_EQ(f.m.console.error(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, FitsRefusedTest, testing::ValuesIn(kRefusedCases),
                         test::CaseName());

TEST(FitsHeader, NoEndCardIsFalseWhateverDataBlocksFollow) {
    HeaderFixture f;
    // A row of 1440 pixels takes 2880 bytes, so the four rows are four blocks behind the header.
    // The pixel values stay below 1500, too small for their two bytes to spell "EN" in either
    // order, so the data cannot pass for an END card.
    FitsBlocks blocks = FitsBlocks::Primary(16, 1440, 4);
    blocks.PadBlock().ViewerRows(1440, 4,
                                 [](int x, int y) { return static_cast<std::uint16_t>(x + y); });
    ASSERT_EQ(blocks.size(), 5u * 2880);
    f.Write("IMAGE.fit", blocks);
    EXPECT_FALSE(f.Read("IMAGE"));
}

TEST(FitsHeader, EndCardInAFinalBlockCutShortIsFalse) {
    HeaderFixture f;
    FitsBlocks blocks = FitsBlocks::Primary(16, 4, 3);
    // 5 leading cards and 31 fillers make exactly 36, which fills block 1.
    blocks.Fillers(31).End();  // END is card 1 of block 2
    f.Write("IMAGE.fit", blocks);
    // The whole file is accepted first, which shows that the refusals below come from the cuts.
    ASSERT_TRUE(f.Read("IMAGE"));
    // Needed before the next attempts: while a file is open the reader answers false to any name,
    // and the checks below would pass for the wrong reason.
    f.fits.CloseFits();

    // The END card itself is complete here, but the rest of its block is missing.
    f.Write("IMAGE.fit", blocks.CutTo(2880 + 80));
    EXPECT_FALSE(f.Read("IMAGE"));
    f.Write("IMAGE.fit", blocks.CutTo(2 * 2880 - 1));
    EXPECT_FALSE(f.Read("IMAGE"));
}

TEST(FitsHeader, EndCardIsFoundEvenPastBlocksOfData) {
    // The search reads on until a card starts with END, wherever that is.
    HeaderFixture f;
    FitsBlocks blocks = FitsBlocks::Primary(8, 2880, 1);
    // 1440 pixels of 0x2020 are 2880 bytes of spaces in either byte order: one block of blank
    // cards between the header and END.
    blocks.PadBlock().ViewerRows(1440, 1, [](int, int) { return std::uint16_t{0x2020}; });
    blocks.End();
    f.Write("IMAGE.fit", blocks);
    ASSERT_TRUE(f.Read("IMAGE"));
    // Counted from the block that holds END, the third, and not from the end of the leading cards.
    EXPECT_EQ(f.fits.state.FitsDataStart, 3 * 2880);
}

// ---- Geometry of accepted headers.

struct GeometryCase {
    const char* name;
    long long bitpix;
    long long naxis1;
    long long naxis2;
    // The low 8 bits of BITPIX: -16 becomes 240, -32 becomes 224 and 272 becomes 16.
    std::uint8_t fits_bitpix;
    // Kept in 16 bits, so larger values lose their upper part.
    std::uint16_t row_bytes;
    std::int32_t rows;
};

void PrintTo(const GeometryCase& c, std::ostream* os) {
    *os << c.name;
}

// The row length is NAXIS1, doubled when the low 8 bits of BITPIX are 16, and then cut to 16 bits.
// So 40000 pixels give 80000 - 65536 = 14464, and 32768 pixels give 65536, which wraps to 0.
// BITPIX 272 is doubled like 16, while -16, stored as 240, is not. Rows keep their sign and 32
// bits; zero and negative counts are accepted too.
const GeometryCase kGeometryCases[] = {
    {"Bitpix16HasTwoBytesAPixel", 16, 512, 480, 16, 1024, 480},
    {"Bitpix8KeepsNaxis1", 8, 512, 480, 8, 512, 480},
    {"BitpixMinus16KeepsNaxis1", -16, 512, 480, 240, 512, 480},
    {"BitpixMinus32KeepsNaxis1", -32, 512, 480, 224, 512, 480},
    {"Bitpix32KeepsNaxis1", 32, 512, 480, 32, 512, 480},
    {"BitpixWhoseLow8BitsAre16Doubles", 272, 512, 480, 16, 1024, 480},
    {"UnknownBitpixIsTaken", 12, 7, 2, 12, 7, 2},
    {"LongestBitpix16Row", 16, 32767, 1, 16, 65534, 1},
    {"DoublingPast65535KeepsTheLow16Bits", 16, 40000, 1, 16, 14464, 1},
    {"DoublingOfExactly32768WrapsToZero", 16, 32768, 1, 16, 0, 1},
    {"Naxis1Above16BitsKeepsTheLow16Bits", 8, 70000, 1, 8, 4464, 1},
    {"NegativeNaxis1KeepsTheLow16Bits", 8, -1, 1, 8, 65535, 1},
    {"ZeroRowsAreTaken", 16, 4, 0, 16, 8, 0},
    {"NegativeRowsAreTaken", 16, 4, -5, 16, 8, -5},
    {"RowsUseAll32Bits", 16, 4, 2147483647, 16, 8, 2147483647},
};

class FitsGeometryTest : public testing::TestWithParam<GeometryCase> {};

TEST_P(FitsGeometryTest, ComesFromTheLeadingCards) {
    const GeometryCase& c = GetParam();
    HeaderFixture f;
    // No pixels are written, so these rows also show that the reader does not compare the geometry
    // with the size of the file.
    f.Write("IMAGE.fit", FitsBlocks::Primary(c.bitpix, c.naxis1, c.naxis2).End());
    ASSERT_TRUE(f.Read("IMAGE"));
    EXPECT_EQ(f.fits.state.FitsBitpix, c.fits_bitpix);
    EXPECT_EQ(f.fits.state.FitsRowBytes, c.row_bytes);
    EXPECT_EQ(f.fits.state.FitsRows, c.rows);
    EXPECT_EQ(f.fits.state.FitsDataStart, 2880);
    EXPECT_TRUE(f.fits.state.FitsOpen);
}

INSTANTIATE_TEST_SUITE_P(Table, FitsGeometryTest, testing::ValuesIn(kGeometryCases),
                         test::CaseName());

// ---- Integer values: columns 10 to 31 of a card, seen through NAXIS2.

struct ValueCase {
    const char* name;
    // The complete NAXIS2 card, which is the fifth of the header.
    std::string card;
    // NAXIS2 is used for these cases because its value reaches the state as a signed 32-bit
    // number, with no doubling or narrowing on the way.
    std::int32_t rows;
};

void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.name;
}

// The value is read from 22 columns: spaces are dropped, one leading sign is allowed, and anything
// else that is not a digit, or a number outside 32 bits, gives 0. "4801" from column 30 has just
// "48" inside the field. "1 2" from column 9 leaves its 1 outside and reads as 2. A comment that
// starts inside the field brings in its slash and letters, so "480 / rows of the image" from
// column 11 gives 0.
const ValueCase kValueCases[] = {
    {"RightJustifiedToColumn30", FitsValueCard("NAXIS2", 480), 480},
    {"CommentAfterColumn31IsNotSeen", FitsValueCard("NAXIS2", 480, "rows of the image"), 480},
    {"FromColumn11WithAComment", At("NAXIS2  =", 11, "480 / rows of the image"), 0},
    {"FromColumn11Alone", At("NAXIS2  =", 11, "480"), 480},
    {"FromColumn10", At("NAXIS2  =", 10, "480"), 480},
    {"EndingInColumn31", At("NAXIS2  =", 29, "480"), 480},
    {"DigitsPastColumn31AreNotSeen", At("NAXIS2  =", 30, "4801"), 48},
    {"ColumnNineIsNotPartOfTheValue", At("NAXIS2  ", 9, "1 2"), 2},
    {"SpacesBetweenDigitsAreDropped", At("NAXIS2  =", 20, "4 8 0"), 480},
    {"PlusSign", At("NAXIS2  =", 20, "+480"), 480},
    {"MinusSign", At("NAXIS2  =", 20, "-480"), -480},
    {"SpaceAfterTheSign", At("NAXIS2  =", 20, "- 480"), -480},
    {"Largest32BitValue", FitsValueCard("NAXIS2", 2147483647), 2147483647},
    {"Smallest32BitValue", FitsValueCard("NAXIS2", -2147483648LL), -2147483647 - 1},
    {"AboveTheRange", FitsValueCard("NAXIS2", 2147483648LL), 0},
    {"BelowTheRange", FitsValueCard("NAXIS2", -2147483649LL), 0},
    {"TwentyTwoColumnsOfLeadingZeros", At("NAXIS2  =", 10, "0000000000000000000480"), 480},
    {"TwentyTwoColumnsOfNines", At("NAXIS2  =", 10, "9999999999999999999999"), 0},
    {"Empty", FitsCard("NAXIS2  ="), 0},
    {"SignAlone", At("NAXIS2  =", 30, "-"), 0},
    {"TwoSigns", At("NAXIS2  =", 20, "+-480"), 0},
    {"SignAfterTheDigits", At("NAXIS2  =", 20, "480-"), 0},
    {"DecimalPoint", At("NAXIS2  =", 20, "480."), 0},
    {"Exponent", At("NAXIS2  =", 20, "4.8E2"), 0},
    {"TabIsNotASpace", At("NAXIS2  =", 20, "\t480"), 0},
    {"Quoted", At("NAXIS2  =", 20, "'480'"), 0},
};

class FitsValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(FitsValueTest, ReadsAsTheTableSays) {
    HeaderFixture f;
    FitsBlocks blocks;
    blocks.Card(kSimple).Card(kBitpix).Card(kNaxis).Card(kNaxis1).Card(GetParam().card).End();
    f.Write("IMAGE.fit", blocks);
    // A value that cannot be read does not refuse the header; it counts as 0 rows.
    ASSERT_TRUE(f.Read("IMAGE"));
    EXPECT_EQ(f.fits.state.FitsRows, GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(Table, FitsValueTest, testing::ValuesIn(kValueCases), test::CaseName());

// ---- Where the data starts.

struct DataStartCase {
    const char* name;
    std::size_t fillers;  // cards between NAXIS2 and END
    std::int32_t data_start;
};

void PrintTo(const DataStartCase& c, std::ostream* os) {
    *os << c.name;
}

// END is card 6 + fillers, and a block holds 36 cards. With 30 fillers it is card 36, the last of
// block 1; with 31 it is card 37 and the data moves on to 5760; with 67 it is card 73, in block 3.
const DataStartCase kDataStartCases[] = {
    {"EndAsCard6", 0, 2880},           {"EndAsCard36", 30, 2880}, {"EndAsCard1OfBlock2", 31, 5760},
    {"EndAsCard36OfBlock2", 66, 5760}, {"EndInBlock3", 67, 8640},
};

class FitsDataStartTest : public testing::TestWithParam<DataStartCase> {};

TEST_P(FitsDataStartTest, IsTheBlockAfterTheEndCard) {
    HeaderFixture f;
    FitsBlocks blocks = FitsBlocks::Primary(16, 4, 3);
    blocks.Fillers(GetParam().fillers).End();
    f.Write("IMAGE.fit", blocks);
    ASSERT_TRUE(f.Read("IMAGE"));
    EXPECT_EQ(f.fits.state.FitsDataStart, GetParam().data_start);
}

INSTANTIATE_TEST_SUITE_P(Table, FitsDataStartTest, testing::ValuesIn(kDataStartCases),
                         test::CaseName());

// A header whose END card is card 1 of block `end_block`, the blocks before it empty beyond the
// leading five cards; written sparsely, so even a huge header costs no disk space.
std::string WriteLongHeader(const test::TempDir& dir, std::size_t end_block) {
    // `end_block` has to be at least 2: with 1 the resize below would cut the file to nothing and
    // lose the leading cards.
    FitsBlocks first = FitsBlocks::Primary(16, 4, 3);
    const std::string path = first.PadBlock('\0').WriteTo(dir, "LONG.fit");
    // Growing the file fills the gap with zero bytes, which cannot be taken for an END card.
    std::filesystem::resize_file(path, (end_block - 1) * 2880);
    // Append mode puts the END block behind the grown part; opening without it would empty the
    // file.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    // Padded to a full block, because the reader refuses a last block that is cut short.
    const std::string end = FitsCard("END") + std::string(2880 - 80, ' ');
    out.write(end.data(), static_cast<std::streamsize>(end.size()));
    return path;
}

TEST(FitsHeader, HeaderOf65535BlocksIsAccepted) {
    HeaderFixture f;
    // The largest block count that 16 bits can hold, and so the longest header accepted.
    WriteLongHeader(f.m.dir, 65535);
    ASSERT_TRUE(f.Read("LONG.fit"));
    EXPECT_EQ(f.fits.state.FitsDataStart, 188740800);  // 65535 x 2880
}

TEST(FitsHeader, HeaderNeedingA65536thBlockIsRefusedNotWrapped) {
    // Counted in 16 bits, the blocks read would wrap to 0 and the data would seem to start at
    // byte 0.
    HeaderFixture f;
    WriteLongHeader(f.m.dir, 65536);
    EXPECT_FALSE(f.Read("LONG.fit"));
    EXPECT_FALSE(f.fits.state.FitsOpen);
}

// ---- Files from a standard writer.

struct StandardCase {
    const char* name;
    test::FitsImage image;
    bool accepted;
    std::uint16_t row_bytes;
    std::int32_t rows;
    std::int32_t data_start;
};

void PrintTo(const StandardCase& c, std::ostream* os) {
    *os << c.name;
}

// Numbered comment texts, used to push the END card out of the first block.
std::vector<std::string> Comments(int count) {
    std::vector<std::string> comments;
    for (int n = 1; n <= count; ++n)
        comments.push_back("note " + std::to_string(n));
    return comments;
}

// The expected numbers are the reader's, not the standard's: with BITPIX -32 and 512 columns the
// row length is 512, not 2048. EndInTheSecondBlock has 5 leading cards, 2 keys and 40 comments
// before END, more than the 36 that fit one block.
const StandardCase kStandardCases[] = {
    {"Bitpix16", {.bitpix = 16, .axes = {512, 480}}, true, 1024, 480, 2880},
    {"Bitpix8", {.bitpix = 8, .axes = {512, 3}}, true, 512, 3, 2880},
    {"BitpixMinus32", {.bitpix = -32, .axes = {512, 3}}, true, 512, 3, 2880},
    {"Bitpix32", {.bitpix = 32, .axes = {100, 3}}, true, 100, 3, 2880},
    // Unsigned 16-bit pixels: BITPIX 16 with BZERO 32768, a card the reader passes unread.
    {"Unsigned16WithBzero",
     {.bitpix = test::kUnsignedShortImage, .axes = {512, 3}},
     true,
     1024,
     3,
     2880},
    {"EndInTheSecondBlock",
     {.bitpix = 16,
      .axes = {4, 3},
      .keys = {{"EXPTIME", 30}, {"CCDTEMP", -20}},
      .comments = Comments(40)},
     true,
     8,
     3,
     5760},
    {"ThreeAxes", {.bitpix = 16, .axes = {4, 3, 2}}, false, 0, 0, 0},
    {"OneAxis", {.bitpix = 16, .axes = {4}}, false, 0, 0, 0},
};

class FitsStandardTest : public testing::TestWithParam<StandardCase> {};

TEST_P(FitsStandardTest, IsAcceptedWithItsGeometry) {
    GREYVIEW_REQUIRE(test::kHaveCfitsio, "libcfitsio-dev");
    const StandardCase& c = GetParam();
    HeaderFixture f;
    test::WriteFitsImage(f.m.dir, "IMAGE.fit", c.image);
    ASSERT_EQ(f.Read("IMAGE"), c.accepted);
    // A refused file has no geometry to compare; the zeros in those table rows are not used.
    if (!c.accepted) return;
    EXPECT_EQ(f.fits.state.FitsRowBytes, c.row_bytes);
    EXPECT_EQ(f.fits.state.FitsRows, c.rows);
    EXPECT_EQ(f.fits.state.FitsDataStart, c.data_start);
}

INSTANTIATE_TEST_SUITE_P(Table, FitsStandardTest, testing::ValuesIn(kStandardCases),
                         test::CaseName());

// ---- The reader's state across calls.

TEST(FitsHeader, SecondCallWhileAFileIsOpenIsFalseAndTouchesNothing) {
    HeaderFixture f;
    f.Write("A.fit", FitsBlocks::Primary(16, 4, 3).End());
    // Differs from A in BITPIX, row length, rows and data start (46 cards take two blocks), so a
    // partial overwrite by the second call would show in the checks below.
    f.Write("B.fit", FitsBlocks::Primary(8, 100, 7).Fillers(40).End());
    ASSERT_TRUE(f.Read("A"));
    // Kept just to be compared: the same address afterwards shows that the file was not closed and
    // opened anew.
    const pc::dos::HostFile* handle = f.fits.state.FitsFile.handle.get();

    EXPECT_FALSE(f.Read("B"));
    // An open file makes the answer false whether or not the new name exists.
    EXPECT_FALSE(f.Read("missing"));

    EXPECT_TRUE(f.fits.state.FitsOpen);
    EXPECT_EQ(f.fits.state.FitsBitpix, 16);
    EXPECT_EQ(f.fits.state.FitsRowBytes, 8);
    EXPECT_EQ(f.fits.state.FitsRows, 3);
    EXPECT_EQ(f.fits.state.FitsDataStart, 2880);
    EXPECT_EQ(f.fits.state.FitsFile.name, "A.fit");
    EXPECT_EQ(f.fits.state.FitsFile.handle.get(), handle);
}

TEST(FitsHeader, AfterCloseFitsAnotherFileOpens) {
    HeaderFixture f;
    f.Write("A.fit", FitsBlocks::Primary(16, 4, 3).End());
    f.Write("B.fit", FitsBlocks::Primary(8, 100, 7).Fillers(40).End());
    ASSERT_TRUE(f.Read("A"));
    f.fits.CloseFits();
    ASSERT_TRUE(f.Read("B"));
    EXPECT_EQ(f.fits.state.FitsRowBytes, 100);
    EXPECT_EQ(f.fits.state.FitsRows, 7);
    // B has 46 header cards, so its data starts after two blocks; a start left over from A would
    // be 2880.
    EXPECT_EQ(f.fits.state.FitsDataStart, 5760);
}

TEST(FitsHeader, RefusedHeaderLeavesAnotherFileToOpen) {
    HeaderFixture f;
    f.Write("bad.fit", FitsBlocks::Primary(16, 4, 3));  // no END
    f.Write("good.fit", FitsBlocks::Primary(16, 4, 3).End());
    // No CloseFits call follows: the refusal itself has to leave the reader ready for another
    // file.
    EXPECT_FALSE(f.Read("bad"));
    EXPECT_TRUE(f.Read("good"));
}

TEST(FitsHeader, OpensOnlyForReadingAndReleasesWhatItRefuses) {
    test::MemoryMachineFixture m;
    fits::FitsReader fits(m.pc.dos);
    m.files.Add("bad.fit", FitsBlocks::Primary(16, 4, 0x7FFF).Bytes());  // no END
    m.files.Add("good.fit", SmallImage().Bytes());

    EXPECT_FALSE(fits.ReadFitsHeader("bad"));
    // The in-memory files count open handles, so a handle left behind by a refusal shows up here.
    EXPECT_EQ(m.files.open_files(), 0);
    ASSERT_TRUE(fits.ReadFitsHeader("good"));
    EXPECT_EQ(m.files.open_files(), 1);  // the first opening is released
    fits.CloseFits();
    EXPECT_EQ(m.files.open_files(), 0);

    // One opening for the refused file and two for the accepted one, which is opened a second time
    // once its header is found good.
    ASSERT_EQ(m.files.opened.size(), 3u);
    for (const auto& [name, access] : m.files.opened) {
        EXPECT_EQ(access, pc::dos::Access::kRead) << name;
    }
}

// ---- Device failures end the run.

TEST(FitsHeader, DeviceFailureReadingTheHeaderIsARunTimeError) {
    // The header has 46 cards and so takes two block reads; each of them is made to fail in turn,
    // on a fresh machine.
    for (const int failing_read : {1, 2}) {
        test::MemoryMachineFixture m;
        fits::FitsReader fits(m.pc.dos);
        FitsBlocks blocks = FitsBlocks::Primary(16, 4, 3);
        m.files.Add("IMAGE.fit", blocks.Fillers(40).End().Bytes());
        m.files.FailRead("IMAGE.fit", failing_read);
        // The error leaves ReadFitsHeader before it can answer, so the exit code is what is
        // checked. Unlike a short file, which is a quiet false, a failing read ends the run.
        EXPECT_EQ(m.pc.dos.Execute([&] { fits.ReadFitsHeader("IMAGE"); }), 100) << failing_read;
        EXPECT_EQ(m.console.error(), "Runtime error 100 at ReadFitsHeader.\n") << failing_read;
        EXPECT_FALSE(fits.state.FitsOpen);
    }
}

// Files whose second opening of a name fails with `error`, as when the file goes away or the
// handles run out between the two.
class SecondOpeningFails : public pc::dos::HostFiles {
public:
    // Keeps a reference to the wrapped files, which therefore have to outlive this object.
    SecondOpeningFails(pc::dos::HostFiles& files, pc::dos::DosError error)
        : files_(files), error_(error) {}

    std::unique_ptr<pc::dos::HostFile> Open(std::string_view name, pc::dos::Access access,
                                            pc::dos::DosError& error) override {
        // Counts openings whatever the name, so one object serves a single header read. The first
        // opening and those after the second go through to the wrapped files.
        if (++opens_ == 2) {
            error = error_;
            return nullptr;
        }
        return files_.Open(name, access, error);
    }

    // Passed on unchanged, so the file still looks present and just its opening fails.
    pc::dos::DosError GetAttributes(std::string_view name, std::uint8_t& attributes) override {
        return files_.GetAttributes(name, attributes);
    }

private:
    pc::dos::HostFiles& files_;
    pc::dos::DosError error_;
    int opens_ = 0;
};

TEST(FitsHeader, FailedSecondOpeningIsARunTimeError) {
    test::TempDir dir;
    SmallImage().WriteTo(dir, "IMAGE.fit");
    host::RealFiles real(dir.path().string());
    // The machine is put together by hand here so that the failing layer can stand between it and
    // the real files.
    SecondOpeningFails files(real, pc::dos::DosError::kTooManyOpenFiles);
    pc::dos::StringConsole console;
    pc::Machine pc(files, console);
    fits::FitsReader fits(pc.dos);

    // The header is valid and its first opening succeeds, so the refusal path is not taken. The
    // exit code is the number of the DOS error handed in, 4 for too many open files.
    EXPECT_EQ(pc.dos.Execute([&] { fits.ReadFitsHeader("IMAGE"); }), 4);
    EXPECT_EQ(console.error(), "Runtime error 4 at ReadFitsHeader.\n");
    EXPECT_FALSE(fits.state.FitsOpen);
}

}  // namespace
