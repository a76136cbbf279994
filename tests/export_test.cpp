// greyview-export end to end: the pixels and header cards of the files it writes (read back
// with CFITSIO, checked by fitsverify), its outputs and refusals, batches, and stop signals.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fitsio.h>

#include "app/export/image_export.h"
#include "tests/testing/camera_file.h"
#include "tests/testing/case_name.h"
#include "tests/testing/child_process.h"
#include "tests/testing/fits_file.h"
#include "tests/testing/support.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

using Rows = std::vector<std::vector<std::uint16_t>>;

test::ProcessResult RunExport(const std::vector<std::string>& arguments,
                              const test::ProcessOptions& options = {}) {
    std::vector<std::string> argv = {GREYVIEW_EXPORT_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test::RunProcess(argv, options);
}

// A standard FITS file as CFITSIO reads it: the header's records, and the pixels with the FITS
// rows turned back into the viewer's order (the last FITS row first).
struct ReadBack {
    int bitpix = 0;
    long width = 0;
    long height = 0;
    std::vector<std::string> records;
    Rows viewer_rows;
};

ReadBack ReadFits(const std::string& path) {
    ReadBack back;
    int status = 0;
    fitsfile* fits = nullptr;
    if (fits_open_diskfile(&fits, path.c_str(), READONLY, &status) != 0) {
        ADD_FAILURE() << "CFITSIO cannot open " << path << ": status " << status;
        return back;
    }
    int naxis = 0;
    long axes[2] = {};
    fits_get_img_equivtype(fits, &back.bitpix, &status);
    fits_get_img_dim(fits, &naxis, &status);
    fits_get_img_size(fits, 2, axes, &status);
    back.width = axes[0];
    back.height = axes[1];
    int records = 0;
    fits_get_hdrspace(fits, &records, nullptr, &status);
    for (int k = 1; k <= records; ++k) {
        char card[FLEN_CARD] = {};
        fits_read_record(fits, k, card, &status);
        back.records.emplace_back(card);
    }
    std::vector<std::uint16_t> pixels(static_cast<std::size_t>(back.width * back.height));
    int any_null = 0;
    if (!pixels.empty()) {
        fits_read_img(fits, TUSHORT, 1, static_cast<LONGLONG>(pixels.size()), nullptr,
                      pixels.data(), &any_null, &status);
    }
    fits_close_file(fits, &status);
    EXPECT_EQ(status, 0) << path;
    for (long y = back.height - 1; y >= 0; --y) {
        const auto row = pixels.begin() + y * back.width;
        back.viewer_rows.emplace_back(row, row + back.width);
    }
    return back;
}

// The value of a keyword's card as CFITSIO reads it ("" when there is none).
std::string KeyValue(const std::string& path, const char* keyword) {
    int status = 0;
    fitsfile* fits = nullptr;
    fits_open_diskfile(&fits, path.c_str(), READONLY, &status);
    char value[FLEN_VALUE] = {};
    fits_read_keyword(fits, keyword, value, nullptr, &status);
    fits_close_file(fits, &status);
    return status == 0 ? value : "";
}

std::string Trimmed(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::vector<std::string> HistoryTexts(const ReadBack& back) {
    std::vector<std::string> texts;
    for (const std::string& record : back.records) {
        if (record == "HISTORY" || record.starts_with("HISTORY ")) {
            texts.push_back(record.substr(std::min<std::size_t>(8, record.size())));
        }
    }
    return texts;
}

// fitsverify's verdict on a file: no errors and no warnings.
void ExpectVerified(const std::string& path) {
    if (!test::HaveCommand("fitsverify")) {
        if (test::InCi()) ADD_FAILURE() << "missing under CI: fitsverify";
        return;
    }
    const auto result = test::RunProcess({test::CommandPath("fitsverify"), path});
    EXPECT_THAT(result.out, HasSubstr("0 warning(s) and 0 error(s)")) << result.out;
}

std::vector<std::string> FolderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- Pixels: every rule of the row reader, row for row.

struct PixelCase {
    const char* name;
    std::function<std::string(const test::TempDir&)> make;  // writes the input, answers the
                                                            // name to give the exporter
    std::string output;                                     // in the same folder
    Rows expected;                                          // the viewer's rows, top first
    std::string note = {};  // what standard error says of the rows, after the name
};

void PrintTo(const PixelCase& c, std::ostream* out) {
    *out << c.name;
}

const std::uint16_t kWide = 1000;

const PixelCase kPixelCases[] = {
    {"RawRowsOfAShortFile",
     [](const test::TempDir& dir) {
         test::CameraFile camera;
         camera.Size(3, 5).Row({1, 2, 3}).Row({4, 0x0105, 6}).Append({7, 0, 8});
         return camera.WriteTo(dir, "short.cam");
     },
     "short.fits",
     // Row 3 ends after the low byte of its pixel 2, which keeps its high byte; rows past the
     // end repeat the last row read.
     {{1, 2, 3}, {4, 0x0105, 6}, {7, 0x0108, 6}, {7, 0x0108, 6}, {7, 0x0108, 6}},
     "the file holds 3 of the 5 rows its header announces; the rows after them repeat the last "
     "one read"},
    {"CompressedRowsShortAndStored",
     [](const test::TempDir& dir) {
         test::CameraFile camera;
         camera.Compressed().Size(4, 4);
         camera.CodedRowBytes({0x64, 0x00, 0x01, 0xFF, 0x80, 0x34, 0x12});  // 100 101 100 4660
         camera.CodedRowBytes({0x09, 0x00, 0x01});  // two pixels: the rest as the row before
         camera.LengthWord(4).Append({0x01, 0x00, 0x02, 0x00});  // Width bytes, stored plain
         return camera.WriteTo(dir, "coded.cam");
     },
     "coded.fits",
     {{100, 101, 100, 4660}, {9, 10, 100, 4660}, {1, 2, 100, 4660}, {1, 2, 100, 4660}},
     "the file holds 3 of the 4 rows its header announces; the rows after them repeat the last "
     "one read"},
    {"RowsWiderThanTheScreenReadWhole",
     [](const test::TempDir& dir) {
         test::CameraFile camera;
         camera.Size(kWide, 2).Image(
             kWide, 2, [](int x, int y) { return static_cast<std::uint16_t>(x * 7 + y * 30000); });
         return camera.WriteTo(dir, "wide.cam");
     },
     "wide.fits",
     [] {
         Rows rows(2, std::vector<std::uint16_t>(kWide));
         for (std::size_t y = 1; y <= 2; ++y) {
             for (std::size_t x = 1; x <= kWide; ++x)
                 rows[y - 1][x - 1] = static_cast<std::uint16_t>(x * 7 + y * 30000);
         }
         return rows;
     }()},
    {"FitsOfTheOwnReadingFoundWithoutItsExtension",
     [](const test::TempDir& dir) {
         test::FitsBlocks::ViewerImage(3, 2, [](int x, int y) {
             return static_cast<std::uint16_t>(x == 3 && y == 2 ? 65535 : x + 10 * y);
         }).WriteTo(dir, "sky.fit");
         return dir / "sky";
     },
     "sky.fits",
     {{11, 12, 13}, {21, 22, 65535}}},
};

class ExportPixelsTest : public testing::TestWithParam<PixelCase> {};

TEST_P(ExportPixelsTest, AreTheViewersRowsWithRowOneOnTop) {
    const PixelCase& c = GetParam();
    test::TempDir dir;
    const std::string input = c.make(dir);
    const auto before = test::ReadFileBytes(fs::exists(input) ? input : input + ".fit");

    const auto result = RunExport({input});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_THAT(result.err, HasSubstr("1 converted, 0 skipped, 0 failed"));
    if (c.note.empty()) {
        EXPECT_THAT(result.err, testing::Not(HasSubstr("rows its header announces")));
    } else {
        EXPECT_THAT(result.err, HasSubstr("greyview-export: " + input + ": " + c.note + "\n"));
    }

    const ReadBack back = ReadFits(dir / c.output);
    EXPECT_EQ(back.bitpix, USHORT_IMG);
    EXPECT_EQ(back.viewer_rows, c.expected);
    EXPECT_EQ(KeyValue(dir / c.output, "BZERO"), "32768");
    ExpectVerified(dir / c.output);
    EXPECT_EQ(test::ReadFileBytes(fs::exists(input) ? input : input + ".fit"), before);
}

INSTANTIATE_TEST_SUITE_P(Table, ExportPixelsTest, testing::ValuesIn(kPixelCases), test::CaseName());

// ---- What is not converted, and why.

struct SkipCase {
    const char* name;
    std::function<std::string(const test::TempDir&)> make;  // answers the name to give
    std::string reason;
};

void PrintTo(const SkipCase& c, std::ostream* out) {
    *out << c.name;
}

const SkipCase kSkipCases[] = {
    {"StandardFitsFile",
     [](const test::TempDir& dir) {
         return test::WriteFitsImage(dir, "sky.fits",
                                     {.bitpix = test::kUnsignedShortImage, .axes = {4, 3}});
     },
     "a standard FITS file already (BZERO 32768)"},
    {"GzipFile",
     [](const test::TempDir& dir) {
         return dir.Write("gz.fits.gz", std::vector<std::uint8_t>{0x1F, 0x8B, 8, 0, 0, 0, 0, 0});
     },
     "a standard FITS file already (gzip-compressed)"},
    {"PngFile",
     [](const test::TempDir& dir) {
         return dir.Write("shot.png", std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 13, 10, 26, 10,
                                                                0, 0, 0, 13, 'I', 'H'});
     },
     "neither a FITS file nor a camera image file (no Width and Height in its header)"},
    {"TextFile", [](const test::TempDir& dir) { return dir.Write("notes.txt", "a\nb\n"); },
     "neither a FITS file nor a camera image file (no Width and Height in its header)"},
    {"EmptyFile", [](const test::TempDir& dir) { return dir.Write("empty.cam", ""); },
     "neither a FITS file nor a camera image file (no Width and Height in its header)"},
    {"HeaderWithoutPixelData",
     [](const test::TempDir& dir) {
         return dir.Write("huge.cam", "Raw\rWidth = 65535 \rHeight = 65535 \r\x1A");
     },
     "no pixel data (the file ends with its header)"},
    {"NoPixels",
     [](const test::TempDir& dir) {
         test::CameraFile camera;
         camera.Size(0, 5).Row({1});
         return camera.WriteTo(dir, "none.cam");
     },
     "no pixels (Width 0, Height 5)"},
};

class ExportSkipTest : public testing::TestWithParam<SkipCase> {};

TEST_P(ExportSkipTest, SaysWhyAndWritesNothing) {
    GREYVIEW_REQUIRE(test::kHaveCfitsio, "libcfitsio-dev");
    test::TempDir dir;
    const std::string input = GetParam().make(dir);
    const auto before = FolderEntries(dir.path());

    const auto result = RunExport({input});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "greyview-export: skipped " + input + ": " + GetParam().reason +
                              "\ngreyview-export: 0 converted, 1 skipped, 0 failed\n");
    EXPECT_EQ(FolderEntries(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Table, ExportSkipTest, testing::ValuesIn(kSkipCases), test::CaseName());

// ---- Header cards.

TEST(ExportHeader, KeepsACameraHeadersLevelsAndEveryLineOfItsText) {
    test::TempDir dir;
    test::CameraFile camera;
    const std::string long_line(150, 'x');
    camera.Title("Cam\x01 v2\tCompressed")
        .Line("Width = 2 ")
        .Line("Height = 1 ")
        .Line("Background = 80 ")
        .Line("Range = 70000 ")
        .Line("Note = caf\xE9 \\ 'quoted'")
        .Line("")
        .Line(long_line)
        .Filler(0);
    camera.Row({5, 6});
    const std::string input = camera.WriteTo(dir, "odd.cam");
    const timespec times[2] = {{981173106, 0}, {981173106, 0}};  // 2001-02-03 04:05:06 UTC
    ASSERT_EQ(::utimensat(AT_FDCWD, input.c_str(), times, 0), 0);

    const auto result = RunExport({input});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const std::string output = dir / "odd.fits";
    EXPECT_EQ(KeyValue(output, "BACKGRND"), "30");  // lowered by 50, as the viewer does
    EXPECT_EQ(KeyValue(output, "RANGE"), "4464");   // the low 16 bits of 70000
    EXPECT_EQ(KeyValue(output, "COMPROWS"), "T");
    EXPECT_EQ(KeyValue(output, "DATE"), "'2001-02-03T04:05:06'");
    EXPECT_EQ(KeyValue(output, "FILENAME"), "'odd.cam '");
    EXPECT_EQ(KeyValue(output, "ORIGIN"), "'greyview-export'");

    const ReadBack back = ReadFits(output);
    std::vector<std::string> history = HistoryTexts(back);
    for (std::string& text : history)
        text.erase(text.find_last_not_of(' ') + 1);
    std::string joined_long;
    for (std::size_t i = 7; i < history.size(); ++i)
        joined_long += history[i];
    history.resize(std::min<std::size_t>(history.size(), 7));
    EXPECT_THAT(history, testing::ElementsAre("Cam\\x01 v2\\x09Compressed", "Width = 2",
                                              "Height = 1", "Background = 80", "Range = 70000",
                                              "Note = caf\\xE9 \\ 'quoted'", ""));
    EXPECT_EQ(joined_long, long_line);
    ExpectVerified(output);
}

TEST(ExportHeader, KeepsTheCardsOfAFitsSourceThatStillHold) {
    test::TempDir dir;
    test::FitsBlocks fits = test::FitsBlocks::Primary(16, 2, 1);
    fits.Card("DATAMAX =                65535")
        .Card("OBJECT  = 'M 31    '           / the target")
        .Card("EXPTIME =                 30.5 / seconds")
        .Card("CRPIX2  =                 12.0")
        .Card("CTYPE1  = 'RA---TAN'")
        .Card("EPOCH   =               1950.0")
        .Card("DATE    = '1994-05-06'")
        .Card("OBJECT  = 'again'")
        .Card("COMMENT taken at the old dome")
        .Card("BAD KEY = 1")
        .End()
        .ViewerRows(2, 1, [](int x, int) { return static_cast<std::uint16_t>(x); })
        .PadData();
    const std::string input = fits.WriteTo(dir, "old.fit");

    const auto result = RunExport({input});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const std::string output = dir / "old.fits";
    const ReadBack back = ReadFits(output);
    const auto has = [&](const std::string& start) {
        return std::any_of(back.records.begin(), back.records.end(),
                           [&](const std::string& r) { return r.starts_with(start); });
    };
    EXPECT_TRUE(has("OBJECT  = 'M 31    '           / the target"));
    EXPECT_TRUE(has("EXPTIME =                 30.5 / seconds"));
    EXPECT_TRUE(has("COMMENT taken at the old dome"));
    EXPECT_EQ(KeyValue(output, "BZERO"), "32768");
    EXPECT_EQ(KeyValue(output, "DATAMAX"), "");  // the range of the source's stored values
    EXPECT_EQ(KeyValue(output, "FILENAME"), "'old.fit '");
    EXPECT_THAT(HistoryTexts(back),
                testing::IsSupersetOf({HasSubstr("source card: CRPIX2  =                 12.0"),
                                       HasSubstr("source card: CTYPE1  = 'RA---TAN'"),
                                       HasSubstr("source card: EPOCH   =               1950.0"),
                                       HasSubstr("source card: DATE    = '1994-05-06'"),
                                       HasSubstr("source card: OBJECT  = 'again'"),
                                       HasSubstr("source card not valid FITS: BAD KEY = 1")}));
    EXPECT_EQ(std::count_if(back.records.begin(), back.records.end(),
                            [](const std::string& r) { return r.starts_with("BZERO "); }),
              1);
    EXPECT_EQ(back.viewer_rows, (Rows{{1, 2}}));
    ExpectVerified(output);
}

TEST(ExportHeader, OfAnyLength) {
    test::TempDir dir;
    test::FitsBlocks fits = test::FitsBlocks::Primary(16, 2, 1);
    fits.Fillers(565).End().ViewerRows(2, 1, [](int x, int) { return std::uint16_t(x); });
    const std::string long_fits = fits.PadData().WriteTo(dir, "cards.fit");
    std::string lines = "Raw\rWidth = 1 \rHeight = 1 \r";
    for (int k = 0; k < 1000; ++k)
        lines += "a\r";
    test::CameraFile camera;
    const std::string long_camera = camera.HeaderText(lines).Row({5}).WriteTo(dir, "lines.cam");

    const auto result = RunExport({long_fits, long_camera});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const ReadBack from_fits = ReadFits(dir / "cards.fits");
    EXPECT_EQ(std::count(from_fits.records.begin(), from_fits.records.end(),
                         Trimmed(test::FitsCard("COMMENT filler 565"))),
              1);
    EXPECT_EQ(HistoryTexts(ReadFits(dir / "lines.fits")).size(), 1003u);
    ExpectVerified(dir / "cards.fits");
    ExpectVerified(dir / "lines.fits");
}

// The fate of one source card: copied as it stands, or kept as HISTORY text.
struct CardCase {
    const char* name;
    std::string card;
    bool copied;
};

void PrintTo(const CardCase& c, std::ostream* out) {
    *out << c.name;
}

const CardCase kCardCases[] = {
    {"String", "OBJECT  = 'M 31 ''A'''        / quoted", true},
    {"Logical", "SHUTTER =                    T", true},
    {"LogicalFreeFormat", "SHUTTER = F / free format", true},
    {"Integer", "EXPOSURE=                  -30", true},
    {"Real", "AIRMASS =              1.25E-3", true},
    {"RealWithD", "AIRMASS =               1.25D3", true},
    {"Complex", "IMPEDANC= (1.5, -2)", true},
    {"Undefined", "GAIN    =", false},  // valid, yet fitsverify warns
    {"DateObs", "DATE-OBS= '1994-05-06T22:10:00.5'", true},
    {"UnterminatedString", "OBJECT  = 'unterminated", false},
    {"Hexadecimal", "GAIN    = 0x1F", false},
    {"TwoPoints", "VERSION = 1.2.3", false},
    {"LowerCaseExponent", "AIRMASS = 1e5", false},
    {"TwoLogicals", "SHUTTER = T T", false},
    {"WordTrue", "SHUTTER = TRUE", false},
    {"TwoStrings", "OBJECT  = 'a' 'b'", false},
    {"ComplexWithString", "IMPEDANC= (1, 'x')", false},
    {"Infinity", "AIRMASS = inf", false},
    {"NotANumber", "AIRMASS = NaN", false},
    {"ImpossibleDate", "DATE-OBS= '1994-13-45'", false},
    {"DateAsNumber", "DATE-OBS= 1994", false},
    {"LowerCaseKeyword", "object  = 'M 31'", false},
    {"ControlCharacter", "OBJECT  = 'tab\there'", false},
    {"ContinueWithoutString", "CONTINUE  'the rest'", false},
};

class ExportCardTest : public testing::TestWithParam<CardCase> {};

TEST_P(ExportCardTest, IsCopiedOnlyWhenValidFits) {
    const CardCase& c = GetParam();
    test::TempDir dir;
    test::FitsBlocks fits = test::FitsBlocks::Primary(16, 2, 1);
    fits.Card(c.card).End().ViewerRows(2, 1, [](int x, int) { return std::uint16_t(x); });
    const std::string input = fits.PadData().WriteTo(dir, "odd.fit");

    const auto result = RunExport({input});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const ReadBack back = ReadFits(dir / "odd.fits");
    const bool copied = std::find(back.records.begin(), back.records.end(),
                                  Trimmed(test::FitsCard(c.card))) != back.records.end();
    EXPECT_EQ(copied, c.copied);
    if (!c.copied) {
        EXPECT_THAT(HistoryTexts(back), testing::Contains(HasSubstr("source card")));
    }
    ExpectVerified(dir / "odd.fits");
}

INSTANTIATE_TEST_SUITE_P(Table, ExportCardTest, testing::ValuesIn(kCardCases), test::CaseName());

TEST(ExportHeader, ALongStringAndItsContinueCardsBecomeOneString) {
    test::TempDir dir;
    test::FitsBlocks fits = test::FitsBlocks::Primary(16, 2, 1);
    fits.Card("NOTES   = 'the first part, &'")
        .Card("CONTINUE  'the second part, &'")
        .Card("CONTINUE  'and the end'")
        .End()
        .ViewerRows(2, 1, [](int x, int) { return std::uint16_t(x); });
    const std::string input = fits.PadData().WriteTo(dir, "long.fit");

    const auto result = RunExport({input});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    int status = 0;
    fitsfile* file = nullptr;
    char* text = nullptr;
    fits_open_diskfile(&file, (dir / "long.fits").c_str(), READONLY, &status);
    fits_read_key_longstr(file, "NOTES", &text, nullptr, &status);
    ASSERT_EQ(status, 0);
    EXPECT_STREQ(text, "the first part, the second part, and the end");
    fits_free_memory(text, &status);
    fits_close_file(file, &status);
    ExpectVerified(dir / "long.fits");
}

// ---- Names and outputs.

struct OutputPathCase {
    const char* name;
    const char* input;
    const char* folder;
    const char* expected;
};

const OutputPathCase kOutputPathCases[] = {
    {"ExtensionReplaced", "data/sky.cam", "", "data/sky.fits"},
    {"NoExtensionAdded", "data/sky", "", "data/sky.fits"},
    {"PointInAFolderIsNoExtension", "a.d/sky", "", "a.d/sky.fits"},
    {"HiddenNameKeepsItsPoint", ".sky", "", ".sky.fits"},
    {"OnlyTheLastExtension", "sky.2024.img", "", "sky.2024.fits"},
    {"IntoTheOutputFolder", "data/sky.cam", "out", "out/sky.fits"},
    {"OutputFolderWithItsSlash", "sky.fit", "/tmp/out/", "/tmp/out/sky.fits"},
};

void PrintTo(const OutputPathCase& c, std::ostream* out) {
    *out << c.name;
}

class OutputPathTest : public testing::TestWithParam<OutputPathCase> {};

TEST_P(OutputPathTest, MatchesTable) {
    EXPECT_EQ(exporter::OutputPath(GetParam().input, GetParam().folder), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, OutputPathTest, testing::ValuesIn(kOutputPathCases),
                         test::CaseName());

std::string SmallCamera(const test::TempDir& dir, const std::string& name) {
    test::CameraFile camera;
    camera.Size(2, 2).Row({1, 2}).Row({3, 4});
    return camera.WriteTo(dir, name);
}

TEST(ExportOutput, AnExistingFileIsReplacedOnlyWithForce) {
    test::TempDir dir;
    const std::string input = SmallCamera(dir, "sky.cam");
    const std::string output = dir.Write("sky.fits", "not mine to replace");

    const auto refused = RunExport({input});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_THAT(refused.err, HasSubstr("failed " + input + ": the output " + output +
                                       " exists (--force replaces it, --update replaces it "
                                       "when older)"));
    EXPECT_EQ(test::ReadFileBytes(output),
              std::vector<std::uint8_t>({'n', 'o', 't', ' ', 'm', 'i', 'n', 'e', ' ', 't', 'o', ' ',
                                         'r', 'e', 'p', 'l', 'a', 'c', 'e'}));

    const auto forced = RunExport({"--force", input});
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_EQ(ReadFits(output).viewer_rows, (Rows{{1, 2}, {3, 4}}));
    EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"sky.cam", "sky.fits"}));
}

// What stands at the output's place, with --force: only a regular file that is none of the
// batch's images is replaced.
struct ForceCase {
    const char* name;
    std::function<void(const std::string& output)> put;  // puts it at the output's place
    std::string reason;                                  // after "the output OUTPUT "
};

void PrintTo(const ForceCase& c, std::ostream* out) {
    *out << c.name;
}

const ForceCase kForceCases[] = {
    {"Fifo", [](const std::string& output) { ASSERT_EQ(::mkfifo(output.c_str(), 0666), 0); },
     "is a FIFO, not a file"},
    {"LinkToADevice", [](const std::string& output) { fs::create_symlink("/dev/null", output); },
     "is a symbolic link"},
    {"Folder", [](const std::string& output) { fs::create_directory(output); }, "is a folder"},
};

class ExportForceTest : public testing::TestWithParam<ForceCase> {};

TEST_P(ExportForceTest, LeavesWhatIsNoRegularFile) {
    test::TempDir dir;
    const std::string input = SmallCamera(dir, "sky.cam");
    const std::string output = dir / "sky.fits";
    GetParam().put(output);
    const auto before = FolderEntries(dir.path());

    const auto result = RunExport({"--force", input});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err,
                HasSubstr("failed " + input + ": the output " + output + " " + GetParam().reason));
    EXPECT_EQ(FolderEntries(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Table, ExportForceTest, testing::ValuesIn(kForceCases), test::CaseName());

TEST(ExportOutput, ForceNeverReplacesAnotherImageOfTheBatch) {
    test::TempDir dir;
    const std::string fits = test::FitsBlocks::ViewerImage(2, 1, [](int x, int) {
                                 return static_cast<std::uint16_t>(x);
                             }).WriteTo(dir, "a.fit");
    test::CameraFile camera;
    const std::string camera_named_fits = camera.Size(1, 1).Row({7}).WriteTo(dir, "a.fits");
    const auto before = test::ReadFileBytes(camera_named_fits);

    const auto result = RunExport({"-f", "-j", "1", fits, camera_named_fits});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, HasSubstr("failed " + fits + ": the output " + camera_named_fits +
                                      " is one of the images read"));
    EXPECT_THAT(result.err, HasSubstr("failed " + camera_named_fits + ": the same output " +
                                      camera_named_fits + " as " + fits));
    EXPECT_EQ(test::ReadFileBytes(camera_named_fits), before);
}

TEST(ExportOutput, TwoImagesForOneOutputConvertOnlyTheFirst) {
    test::TempDir dir;
    const std::string camera = SmallCamera(dir, "a.cam");
    const std::string fits = test::FitsBlocks::ViewerImage(2, 1, [](int x, int) {
                                 return static_cast<std::uint16_t>(x);
                             }).WriteTo(dir, "a.fit");

    // With --force the second would replace the first; the batch stops it before it starts.
    const auto result = RunExport({"--force", "-j", "2", camera, fits});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, HasSubstr("failed " + fits + ": the same output " + (dir / "a.fits") +
                                      " as " + camera));
    EXPECT_THAT(result.err, HasSubstr("1 converted, 0 skipped, 1 failed"));
    EXPECT_EQ(ReadFits(dir / "a.fits").viewer_rows, (Rows{{1, 2}, {3, 4}}));
}

TEST(ExportOutput, UpdateSkipsAnOutputNewerThanItsImageAndReplacesAnOlderOne) {
    test::TempDir dir;
    const std::string input = SmallCamera(dir, "sky.cam");
    const std::string output = dir / "sky.fits";
    ASSERT_EQ(RunExport({input}).exit_code, 0);
    const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    const timespec new_times[2] = {{1100000000, 0}, {1100000000, 0}};

    ASSERT_EQ(::utimensat(AT_FDCWD, input.c_str(), old_times, 0), 0);
    const auto again = RunExport({"--update", input});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_THAT(again.err,
                HasSubstr("skipped " + input + ": the output " + output + " is up to date"));
    EXPECT_THAT(again.err, HasSubstr("0 converted, 1 skipped, 0 failed"));

    ASSERT_EQ(::utimensat(AT_FDCWD, output.c_str(), old_times, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, input.c_str(), new_times, 0), 0);
    const auto changed = RunExport({"-u", input});
    EXPECT_EQ(changed.exit_code, 0) << changed.err;
    EXPECT_THAT(changed.err, HasSubstr("1 converted, 0 skipped, 0 failed"));
    EXPECT_GT(fs::last_write_time(output), fs::last_write_time(input));
}

TEST(ExportOutput, NamesOnStandardErrorAreEscaped) {
    test::TempDir dir;
    const std::string name = dir / "line\nbreak\x1b[31m.cam";
    const auto result = RunExport({name});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err,
                HasSubstr("failed " + (dir / "line\\x0Abreak\\x1B[31m.cam") + ": no such file"));
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos);
}

TEST(ExportBatch, AThreadThatCannotStartEndsTheBatchBeforeAnyWork) {
    test::TempDir dir;
    std::vector<std::string> command = {"-j", "9999"};
    for (int i = 0; i < 300; ++i)
        command.push_back(SmallCamera(dir, "sky" + std::to_string(i) + ".cam"));
    const auto before = FolderEntries(dir.path());
    // Room for the program, not for thousands of thread stacks (a sanitizer's shadow memory
    // wants far more: the program then cannot start under it, and the test says so).
    const test::ProcessOptions limited = {.address_space_limit = std::uint64_t{1} << 30};
    if (RunExport({"--version"}, limited).exit_code != 0) {
        GTEST_SKIP() << "the program cannot start under the limit (a sanitizer build)";
    }
    const auto result = RunExport(command, limited);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, testing::MatchesRegex("greyview-export: cannot start 300 conversion "
                                                  "threads: .*; nothing converted\n"));
    EXPECT_EQ(FolderEntries(dir.path()), before);
}

TEST(ExportBatch, AStopSignalDuringALargeWriteEndsAtOnceAndLeavesNothing) {
    test::TempDir dir;
    // 7.2 GB of pixels from a header and one pixel: every row repeats the first.
    test::CameraFile camera;
    const std::string input =
        camera.Size(60000, 60000).Row({1}).CutTo(2050).WriteTo(dir, "huge.cam");
    test::ChildProcess child({GREYVIEW_EXPORT_BINARY, input});
    ASSERT_TRUE(child.started());
    const auto part_made = [&] {
        for (const std::string& name : FolderEntries(dir.path())) {
            if (name.ends_with(".part")) return true;
        }
        return false;
    };
    ASSERT_TRUE(test::Eventually(part_made));
    const auto sent = std::chrono::steady_clock::now();
    child.Signal(SIGTERM);
    ASSERT_TRUE(child.Wait());
    const auto taken = std::chrono::steady_clock::now() - sent;

    EXPECT_EQ(child.exit_code(), 128 + SIGTERM);
    EXPECT_THAT(child.err(), HasSubstr("stopped by signal 15, 1 not converted"));
    EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"huge.cam"}));
    // A generous bound for a loaded machine and the sanitizers; padded out as it was before, the
    // file took many seconds and gigabytes to remove.
    EXPECT_LT(taken, std::chrono::seconds(2));
}

TEST(ExportOutput, NeverReplacesItsInput) {
    test::TempDir dir;
    const std::string input = test::FitsBlocks::ViewerImage(2, 1, [](int x, int) {
                                  return static_cast<std::uint16_t>(x);
                              }).WriteTo(dir, "old.fits");
    const auto before = test::ReadFileBytes(input);
    const auto result = RunExport({"--force", input});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, HasSubstr("the output would replace the input"));
    EXPECT_EQ(test::ReadFileBytes(input), before);
}

TEST(ExportOutput, GoesIntoTheOutputFolderAndSkipsAnEmptyImage) {
    test::TempDir dir;
    const std::string input = SmallCamera(dir, "sky.cam");
    test::CameraFile empty;
    empty.Size(0, 5);
    const std::string nothing = empty.WriteTo(dir, "empty.cam");
    // The folder is made, with the folder above it.
    const auto result = RunExport({"-o", dir / "out/sub", input, nothing});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_THAT(result.err, HasSubstr("skipped " + nothing + ": no pixels (Width 0, Height 5)"));
    EXPECT_THAT(result.err, HasSubstr("1 converted, 1 skipped, 0 failed"));
    EXPECT_EQ(FolderEntries(dir.path() / "out/sub"), (std::vector<std::string>{"sky.fits"}));
}

TEST(ExportOutput, AFolderNobodyMayWriteFailsEveryImage) {
    const bool as_root = ::geteuid() == 0;
    if (as_root) GREYVIEW_REQUIRE(test::HaveCommand("setpriv"), "setpriv (util-linux)");
    test::TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read |
                                    fs::perms::others_exec | fs::perms::group_read |
                                    fs::perms::group_exec);
    const std::string binary = dir / "greyview-export";
    fs::copy_file(GREYVIEW_EXPORT_BINARY, binary);
    const std::string input = SmallCamera(dir, "sky.cam");
    fs::permissions(input, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const fs::path locked = dir.path() / "locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                fs::perms::others_exec);

    std::vector<std::string> argv;
    if (as_root) argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv.insert(argv.end(), {binary, "-o", locked.string(), input});
    const auto result = test::RunProcess(argv);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, HasSubstr("failed " + input + ": cannot write in " + locked.string() +
                                      ": Permission denied"));
    EXPECT_TRUE(fs::is_empty(locked));
}

TEST(ExportOutput, AFullDiskIsSaidToBeFull) {
    if (::geteuid() != 0 || !test::HaveCommand("unshare")) {
        GTEST_SKIP() << "a small file system of its own needs root and unshare";
    }
    test::TempDir dir;
    test::CameraFile camera;
    const std::string input = camera.Size(1000, 1000).Row({1, 2, 3}).WriteTo(dir, "sky.cam");
    const std::string full = dir / "full";
    fs::create_directory(full);
    // 64 KiB of room, in a mount namespace of its own that goes with the process.
    const std::string script = "mount -t tmpfs -o size=64k none '" + full + "' || exit 99; '" +
                               GREYVIEW_EXPORT_BINARY + "' -o '" + full + "' '" + input + "'";
    const auto result = test::RunProcess({test::CommandPath("unshare"), "-m", "sh", "-c", script});
    if (result.exit_code == 99) GTEST_SKIP() << "no tmpfs can be mounted here";
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, HasSubstr("failed " + input + ": the disk is full (in " + full + ")"));
}

TEST(ExportOutput, AMissingInputAndAFolderFailWithTheirReasons) {
    test::TempDir dir;
    fs::create_directory(dir.path() / "folder.cam");
    const auto result = RunExport({dir / "missing", dir / "folder.cam"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, HasSubstr("failed " + (dir / "missing") + ": no such file (nor " +
                                      (dir / "missing") + ".fit)"));
    EXPECT_THAT(result.err, HasSubstr("failed " + (dir / "folder.cam") + ": is a directory"));
    EXPECT_THAT(result.err, HasSubstr("0 converted, 0 skipped, 2 failed"));
    EXPECT_THAT(result.out, testing::IsEmpty());
}

TEST(ExportBatch, OneBadFileAmongGoodOnesFailsAloneAndTheRunSaysSo) {
    test::TempDir dir;
    std::vector<std::string> inputs;
    for (int i = 0; i < 6; ++i)
        inputs.push_back(SmallCamera(dir, "good" + std::to_string(i) + ".cam"));
    // A FITS file whose data end inside its second row: the viewer stops there with a read error.
    test::FitsBlocks cut = test::FitsBlocks::ViewerImage(
        4, 3, [](int x, int y) { return static_cast<std::uint16_t>(x + y); });
    cut.CutTo(2880 + 8 + 3);
    inputs.insert(inputs.begin() + 3, cut.WriteTo(dir, "cut.fit"));

    const auto result = RunExport([&] {
        std::vector<std::string> args = {"-j", "3"};
        args.insert(args.end(), inputs.begin(), inputs.end());
        return args;
    }());
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, HasSubstr("failed " + inputs[3] +
                                      ": disk read error (DOS error 100 in ReadFitsRow)"));
    EXPECT_THAT(result.err, HasSubstr("6 converted, 0 skipped, 1 failed"));
    for (int i = 0; i < 6; ++i) {
        const std::string output = dir / ("good" + std::to_string(i) + ".fits");
        EXPECT_EQ(ReadFits(output).viewer_rows, (Rows{{1, 2}, {3, 4}})) << output;
    }
    EXPECT_FALSE(fs::exists(dir / "cut.fits"));
    EXPECT_EQ(FolderEntries(dir.path()).size(), 13u);  // no .part file left
}

TEST(ExportBatch, AStopSignalRemovesTheFilesInProgress) {
    test::TempDir dir;
    // Tiny files whose header announces 3000 x 3000 pixels: every row past the end repeats the
    // last, so each output is 18 MB.
    std::vector<std::string> command = {GREYVIEW_EXPORT_BINARY, "-j", "2"};
    const int kImages = 40;
    for (int i = 0; i < kImages; ++i) {
        test::CameraFile camera;
        camera.Size(3000, 3000).Row({static_cast<std::uint16_t>(i), 2, 3});
        command.push_back(camera.WriteTo(dir, "big" + std::to_string(i) + ".cam"));
    }
    test::ChildProcess child(command);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(
        test::Eventually([&] { return child.err().find("converted ") != std::string::npos; }));
    child.Signal(SIGTERM);
    ASSERT_TRUE(child.Wait());
    EXPECT_EQ(child.exit_code(), 128 + SIGTERM);
    EXPECT_THAT(child.err(), HasSubstr("stopped by signal 15"));

    int outputs = 0;
    for (const std::string& name : FolderEntries(dir.path())) {
        EXPECT_FALSE(name.starts_with(".greyview-export-")) << name;
        if (!name.ends_with(".fits")) continue;
        ++outputs;
        // Every file left is whole: the header block and 18 000 000 data bytes padded.
        EXPECT_EQ(fs::file_size(dir / name), 2880u + (18000000u + 2879) / 2880 * 2880) << name;
    }
    EXPECT_LT(outputs, kImages);
}

TEST(ExportBatch, OnATerminalShowsAProgressBarAndOtherwiseALinePerImage) {
    GREYVIEW_REQUIRE(test::HaveCommand("script"), "script (util-linux)");
    test::TempDir dir;
    const std::string first = SmallCamera(dir, "one.cam");
    const std::string second = SmallCamera(dir, "two.cam");
    // script gives the command a terminal for its standard error and copies what it writes.
    const auto on_terminal = test::RunProcess(
        {test::CommandPath("script"), "-qec",
         std::string(GREYVIEW_EXPORT_BINARY) + " -j 1 " + first + " " + second, "/dev/null"});
    EXPECT_EQ(on_terminal.exit_code, 0) << on_terminal.out;
    EXPECT_THAT(on_terminal.out, HasSubstr("\r[........................] 0/2 files  0.0 MB of"));
    EXPECT_THAT(on_terminal.out, HasSubstr("2 converted, 0 skipped, 0 failed"));
    EXPECT_THAT(on_terminal.out, testing::Not(HasSubstr("converted " + first)));

    fs::remove(dir / "one.fits");
    fs::remove(dir / "two.fits");
    const auto plain = RunExport({"-j", "1", first, second});
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_EQ(plain.err, "greyview-export: converted " + first + " -> " + (dir / "one.fits") +
                             "\ngreyview-export: converted " + second + " -> " +
                             (dir / "two.fits") +
                             "\ngreyview-export: 2 converted, 0 skipped, 0 failed\n");
}

// ---- The command line.

struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string message;
};

void PrintTo(const UsageCase& c, std::ostream* out) {
    *out << c.name;
}

const UsageCase kUsageCases[] = {
    {"NoImage", {}, "no IMAGE given"},
    {"JobsNotANumber", {"-j", "two", "x.cam"}, "-j wants a number from 1 to 9999, not 'two'"},
    {"JobsZero", {"--jobs=0", "x.cam"}, "not '0'"},
    {"UnknownOption", {"--colour", "x.cam"}, "unknown option '--colour'"},
    {"OptionWithoutValue", {"x.cam", "-o"}, "option '-o' wants a value"},
    {"EmptyOutputFolder", {"--output=", "x.cam"}, "-o wants a folder, not ''"},
    {"ForceWithAValue", {"--force=yes", "x.cam"}, "option '--force' takes no value"},
    {"UnknownShortOptionInACluster", {"-o", "o", "-zq", "a.cam"}, "unknown option '-z'"},
    {"UnknownShortOptionJoinedToAName", {"-x.cam"}, "unknown option '-x'"},
    {"UnknownLongOptionWithAValue", {"--colour=red", "x.cam"}, "unknown option '--colour'"},
    {"ForceAndUpdate", {"-f", "-u", "x.cam"}, "--force and --update exclude each other"},
};

class ExportUsageTest : public testing::TestWithParam<UsageCase> {};

TEST_P(ExportUsageTest, IsExitStatusTwoWithTheReason) {
    const auto result = RunExport(GetParam().arguments);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_THAT(result.err, HasSubstr(GetParam().message));
    EXPECT_THAT(result.err, HasSubstr("Try 'greyview-export --help'"));
}

INSTANTIATE_TEST_SUITE_P(Table, ExportUsageTest, testing::ValuesIn(kUsageCases), test::CaseName());

TEST(ExportCommandLine, HelpAndVersionGoToStandardOutput) {
    const auto help = RunExport({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_THAT(help.out, HasSubstr("Usage: greyview-export [OPTIONS] IMAGE..."));
    EXPECT_THAT(help.out, HasSubstr("--force"));
    const auto version = RunExport({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_THAT(version.out, testing::MatchesRegex("greyview-export [0-9]+\\.[0-9]+\\.[0-9]+\n"));
}

}  // namespace
