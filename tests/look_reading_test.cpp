// greyview-look's choice of reading, per file, on a table of real files: the bundled DOS-era
// sample, DOS-era files and standard files of each kind made in code, greyview-export's output,
// a gzip-compressed file, camera files (the bundled ones among them) and the files astropy writes
// for each kind of array, read through the real decoder process. Which
// reading was taken shows in the picture's orientation (standard FITS has row 1 at the bottom),
// in its top left value (the byte order and the scaling) and in the line that explains it.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include "app/look/decoder_reading.h"
#include "app/look/picture.h"
#include "app/look/reading.h"
#include "tests/testing/camera_file.h"
#include "tests/testing/case_name.h"
#include "tests/testing/fits_file.h"
#include "tests/testing/support.h"

namespace {

using lookapp::FitsChoice;
using testing::HasSubstr;

enum class Taken { kStandard, kOriginal, kCamera, kNothing };

constexpr double kAnyValue = 1e300;  // a top left value the case does not check

struct ReadingCase {
    const char* name;
    // Writes the file into the folder and answers its path.
    std::function<std::string(const test::TempDir&)> make;
    FitsChoice fits;
    std::uint32_t plane;
    Taken taken;
    double top_left;   // the value at the picture's top left; NaN for a pixel without one
    const char* note;  // in the line on standard error; empty: no line
};

double Noise(long x, long y) {
    return static_cast<double>((x * 7919 + y * 104729 + x * y * 13) % 16);
}

// The standard value 1000 + 3x + y + noise of pixel (x, y) from 1.
double Sky(long x, long y) {
    return static_cast<double>(1000 + 3 * x + y) + Noise(x, y);
}

std::string StandardFile(const test::TempDir& dir, int bitpix, std::vector<long> axes,
                         std::function<double(long, long)> pixel) {
    return test::WriteFitsImage(
        dir, "image.fits", {.bitpix = bitpix, .axes = std::move(axes), .pixel = std::move(pixel)});
}

// The bytes of pixel (x, y) of a DOS-era file, least significant byte first.
std::uint16_t DosPixel(int x, int y) {
    return static_cast<std::uint16_t>(400 + 2 * x + y + (x * y) % 5);
}

std::uint16_t Swapped(std::uint16_t v) {
    return static_cast<std::uint16_t>((v >> 8) | (v << 8));
}

const ReadingCase kReadingCases[] = {
    {"BundledSampleIsDosEra",
     [](const test::TempDir&) { return test::SourceDir() + "/samples/galaxy.fit"; },
     FitsChoice::kAuto, 1, Taken::kOriginal, kAnyValue, "read in the DOS-era byte order"},
    {"DosEraFile",
     [](const test::TempDir& dir) {
         return test::FitsBlocks::ViewerImage(40, 30, DosPixel).WriteTo(dir, "dos.fit");
     },
     FitsChoice::kAuto, 1, Taken::kOriginal, static_cast<double>(DosPixel(1, 1)),
     "--fits standard reads it the other way"},
    {"DosEraFileForcedStandard",
     [](const test::TempDir& dir) {
         return test::FitsBlocks::ViewerImage(40, 30, DosPixel).WriteTo(dir, "dos.fit");
     },
     FitsChoice::kStandard, 1, Taken::kStandard,
     static_cast<double>(static_cast<std::int16_t>(Swapped(DosPixel(1, 30)))), ""},
    {"PlainStandardFile",
     [](const test::TempDir& dir) {
         return StandardFile(dir, 16, {40, 30}, Sky);
     },
     FitsChoice::kAuto, 1, Taken::kStandard, Sky(1, 30), "--fits original reads it the other way"},
    {"PlainStandardFileForcedOriginal",
     [](const test::TempDir& dir) {
         return StandardFile(dir, 16, {40, 30}, Sky);
     },
     FitsChoice::kOriginal, 1, Taken::kOriginal,
     static_cast<double>(Swapped(static_cast<std::uint16_t>(Sky(1, 1)))), ""},
    {"UnsignedWithBzero",
     [](const test::TempDir& dir) {
         return StandardFile(dir, test::kUnsignedShortImage, {40, 30},
                             [](long x, long y) { return 40000 + Sky(x, y); });
     },
     FitsChoice::kAuto, 1, Taken::kStandard, 40000 + Sky(1, 30), ""},
    {"FloatWithABlank",
     [](const test::TempDir& dir) {
         return StandardFile(dir, -32, {40, 30}, [](long x, long y) {
             return x == 1 && y == 30 ? std::nan("") : Sky(x, y) / 8;
         });
     },
     FitsChoice::kAuto, 1, Taken::kStandard, std::nan(""), ""},
    {"CubePlaneTwo",
     [](const test::TempDir& dir) {
         return StandardFile(dir, 16, {40, 30, 2}, Sky);
     },
     FitsChoice::kAuto, 2, Taken::kStandard, Sky(1, 60), ""},
    {"ExportedCameraFile",
     [](const test::TempDir& dir) {
         test::CameraFile camera;
         camera.Size(40, 30).Image(40, 30, DosPixel);
         const std::string source = camera.WriteTo(dir, "sky.cam");
         const auto result =
             test::RunProcess({GREYVIEW_EXPORT_BINARY, "-o", dir.path().string(), source});
         EXPECT_EQ(result.exit_code, 0) << result.err;
         return dir / "sky.fits";
     },
     FitsChoice::kAuto, 1, Taken::kStandard, static_cast<double>(DosPixel(1, 1)), ""},
    {"GzipCompressed",
     [](const test::TempDir& dir) {
         const std::vector<std::uint8_t> bytes =
             test::ReadFileBytes(StandardFile(dir, 16, {40, 30}, Sky));
         const std::string path = dir / "image.fits.gz";
         gzFile out = gzopen(path.c_str(), "wb");
         gzwrite(out, bytes.data(), static_cast<unsigned>(bytes.size()));
         gzclose(out);
         return path;
     },
     FitsChoice::kAuto, 1, Taken::kStandard, Sky(1, 30), ""},
    {"CameraFileWhateverFitsSays",
     [](const test::TempDir& dir) {
         test::CameraFile camera;
         camera.Size(40, 30).Levels(300, 200).Image(40, 30, DosPixel);
         return camera.WriteTo(dir, "sky.cam");
     },
     FitsChoice::kStandard, 1, Taken::kCamera, static_cast<double>(DosPixel(1, 1)), ""},
    {"BundledNebulaCamera",
     [](const test::TempDir&) { return test::SourceDir() + "/samples/nebula.cam"; },
     FitsChoice::kAuto, 1, Taken::kCamera, kAnyValue, ""},
    {"BundledStarfieldCamera",
     [](const test::TempDir&) { return test::SourceDir() + "/samples/starfield.cam"; },
     FitsChoice::kAuto, 1, Taken::kCamera, kAnyValue, ""},
    {"NoSuchFile", [](const test::TempDir& dir) { return dir / "missing.fits"; }, FitsChoice::kAuto,
     1, Taken::kNothing, 0, ""},
};

class ReadingChoiceTest : public testing::TestWithParam<ReadingCase> {};

TEST_P(ReadingChoiceTest, TakesTheReadingTheFileIsWrittenFor) {
    GREYVIEW_REQUIRE(test::kHaveCfitsio, "libcfitsio-dev");
    const ReadingCase& c = GetParam();
    test::TempDir dir;
    const std::string path = c.make(dir);
    lookapp::DecoderReading standard(std::string(GREYVIEW_BINARY_DIR) + "/greyview-fits-decoder",
                                     nullptr);
    const lookapp::Reading reading =
        lookapp::ReadImage(path, {.fits = c.fits, .plane = c.plane}, &standard);
    if (c.taken == Taken::kNothing) {
        EXPECT_FALSE(reading.image.has_value());
        EXPECT_EQ(reading.reason, "no such file");
        return;
    }
    ASSERT_TRUE(reading.image.has_value()) << reading.reason;
    const look::Image& image = *reading.image;
    EXPECT_EQ(image.rows == look::RowOrder::kFromBottom, c.taken == Taken::kStandard);
    EXPECT_EQ(image.header_levels.has_value(), c.taken == Taken::kCamera);
    EXPECT_FALSE(image.header.empty());
    if (std::isnan(c.top_left)) {
        EXPECT_TRUE(std::isnan(image.At(0, 0)));
    } else if (c.top_left != kAnyValue) {
        EXPECT_FLOAT_EQ(image.At(0, 0), static_cast<float>(c.top_left));
    }
    if (std::string(c.note).empty()) {
        EXPECT_EQ(reading.note, "");
    } else {
        EXPECT_THAT(reading.note, HasSubstr(c.note));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ReadingChoiceTest, testing::ValuesIn(kReadingCases),
                         test::CaseName());

// 32-bit integers beyond a float's 24 bits: the picture's floats round them, the values the
// readout says are the file's own.
TEST(ReadingChoiceTest, KeepsThirtyTwoBitValuesExactly) {
    GREYVIEW_REQUIRE(test::kHaveCfitsio, "libcfitsio-dev");
    test::TempDir dir;
    const auto big = [](long x, long y) { return 123456789.0 + static_cast<double>(x + 40 * y); };
    const std::string path = StandardFile(dir, 32, {40, 30}, big);
    lookapp::DecoderReading standard(std::string(GREYVIEW_BINARY_DIR) + "/greyview-fits-decoder",
                                     nullptr);
    const lookapp::Reading reading = lookapp::ReadImage(path, {}, &standard);
    ASSERT_TRUE(reading.image.has_value()) << reading.reason;
    const look::Image& image = *reading.image;
    EXPECT_EQ(image.ExactAt(0, 0), big(1, 30));
    EXPECT_EQ(image.ExactAt(39, 29), big(40, 1));
    EXPECT_EQ(image.At(0, 0), static_cast<float>(big(1, 30)));
}

// The files astropy writes, as its users write them: each kind of array as the primary image, a
// scaled one, a cube, an image extension, a Rice-compressed image and a gzip-compressed file.
// Debian's interpreter, which has the python3-astropy package's modules.
constexpr const char* kPython = "/usr/bin/python3";

constexpr const char* kAstropyFiles = R"(
import sys, numpy as np
from astropy.io import fits
out = sys.argv[1]
x = np.arange(1, 41)[None, :]
y = np.arange(1, 31)[:, None]
sky = (1000 + 3 * x + y + (x * 7919 + y * 104729 + x * y * 13) % 16).astype(np.float64)
fits.PrimaryHDU(sky.astype(np.uint16)).writeto(out + "/uint16.fits")
fits.PrimaryHDU(sky.astype(np.int16)).writeto(out + "/int16.fits")
fits.PrimaryHDU(sky.astype(np.int32)).writeto(out + "/int32.fits")
fits.PrimaryHDU((sky - 1000).astype(np.uint8)).writeto(out + "/uint8.fits")
fits.PrimaryHDU(sky / 8).writeto(out + "/float64.fits")
f32 = (sky / 8).astype(np.float32)
f32[-1, 0] = np.nan
fits.PrimaryHDU(f32).writeto(out + "/float32.fits")
scaled = fits.PrimaryHDU(sky.copy())
scaled.scale("int16", bscale=0.5, bzero=1000)
scaled.writeto(out + "/scaled.fits")
fits.PrimaryHDU(np.stack([sky, sky + 500]).astype(np.int16)).writeto(out + "/cube.fits")
fits.HDUList([fits.PrimaryHDU(), fits.ImageHDU(sky.astype(np.int16))]).writeto(
    out + "/extension.fits")
fits.HDUList([fits.PrimaryHDU(),
              fits.CompImageHDU(sky.astype(np.int16), compression_type="RICE_1")]).writeto(
    out + "/rice.fits.fz")
fits.PrimaryHDU(sky.astype(np.uint16)).writeto(out + "/uint16.fits.gz")
)";

constexpr const char* kWeighedNote =
    "read as standard FITS, most significant byte first: neighbouring pixels differ by 2772.4 on "
    "average read least significant byte first, by 6.0 most significant byte first (30 rows, "
    "1170 pairs); --fits original reads it the other way";

struct AstropyCase {
    const char* file;
    std::uint32_t plane;
    std::function<double(double)> value;  // the physical value of the sky's value
    bool top_left_blank;                  // the picture's top left pixel holds NaN
    bool weighed = false;                 // a plain 16-bit image, whose byte order the pixels tell
};

TEST(ReadingChoiceTest, ReadsEveryFileAstropyWritesAsStandardFits) {
    GREYVIEW_REQUIRE(test::kHaveCfitsio, "libcfitsio-dev");
    GREYVIEW_REQUIRE(
        test::RunProcess({kPython, "-c", "import astropy.io.fits, numpy"}).exit_code == 0,
        "python3-astropy");
    test::TempDir dir;
    const auto made =
        test::RunProcess({kPython, dir.Write("astropy_files.py", kAstropyFiles), dir / ""});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const auto same = [](double v) { return v; };
    const AstropyCase cases[] = {
        {"uint16.fits", 1, same, false},
        {"int16.fits", 1, same, false, true},
        {"int32.fits", 1, same, false},
        {"uint8.fits", 1, [](double v) { return v - 1000; }, false},
        {"float64.fits", 1, [](double v) { return v / 8; }, false},
        {"float32.fits", 1, [](double v) { return v / 8; }, true},
        {"scaled.fits", 1, same, false},
        {"cube.fits", 2, [](double v) { return v + 500; }, false},
        {"extension.fits", 1, same, false},
        {"rice.fits.fz", 1, same, false},
        {"uint16.fits.gz", 1, same, false},
    };
    lookapp::DecoderReading standard(std::string(GREYVIEW_BINARY_DIR) + "/greyview-fits-decoder",
                                     nullptr);
    for (const AstropyCase& c : cases) {
        SCOPED_TRACE(c.file);
        const lookapp::Reading reading = lookapp::ReadImage(
            dir / c.file, {.fits = FitsChoice::kAuto, .plane = c.plane}, &standard);
        ASSERT_TRUE(reading.image.has_value()) << reading.reason;
        const look::Image& image = *reading.image;
        EXPECT_EQ(image.rows, look::RowOrder::kFromBottom);
        ASSERT_EQ(image.width, 40u);
        ASSERT_EQ(image.height, 30u);
        // numpy's first row is FITS row 1, the picture's bottom.
        if (c.top_left_blank) {
            EXPECT_TRUE(std::isnan(image.At(0, 0)));
        } else {
            EXPECT_FLOAT_EQ(image.At(0, 0), static_cast<float>(c.value(Sky(1, 30))));
        }
        EXPECT_FLOAT_EQ(image.At(39, 29), static_cast<float>(c.value(Sky(40, 1))));
        EXPECT_EQ(reading.note, c.weighed ? kWeighedNote : "");
    }
}

}  // namespace

// ---- Plain unsigned 16-bit files: read from the file, and through the decoder, alike.

namespace plain {

// The five leading cards of a BITPIX 16 image.
test::FitsBlocks Header(int width, int height) {
    return test::FitsBlocks::Primary(16, width, height);
}

// Stored values over the whole 16-bit range, so that a wrong byte order or offset shows.
std::vector<std::uint8_t> Data(int width, int height) {
    std::vector<std::uint8_t> data;
    for (int y = 1; y <= height; ++y) {
        for (int x = 1; x <= width; ++x) {
            const auto stored = static_cast<std::uint16_t>((x * 2311 + y * 977) & 0xFFFF);
            data.push_back(static_cast<std::uint8_t>(stored >> 8));
            data.push_back(static_cast<std::uint8_t>(stored & 0xFF));
        }
    }
    return data;
}

struct Case {
    const char* name;
    std::function<std::string(const test::TempDir&)> make;
    bool plain;  // of the plain form, so read from the file
    lookapp::ReadingOptions options = {.fits = FitsChoice::kStandard};
};

std::string Written(const test::TempDir& dir, test::FitsBlocks blocks, int width, int height) {
    return blocks.End().Data(Data(width, height)).PadData().WriteTo(dir, "image.fits");
}

const Case kCases[] = {
    {"Plain",
     [](const test::TempDir& d) { return Written(d, Header(37, 11).Key("BZERO", 32768), 37, 11); },
     true},
    {"OnePixel",
     [](const test::TempDir& d) { return Written(d, Header(1, 1).Key("BZERO", 32768), 1, 1); },
     true},
    {"OneRowWide",
     [](const test::TempDir& d) {
         return Written(d, Header(3001, 1).Key("BZERO", 32768), 3001, 1);
     },
     true},
    {"OneColumnHigh",
     [](const test::TempDir& d) { return Written(d, Header(1, 777).Key("BZERO", 32768), 1, 777); },
     true},
    // Over two million pixels: read in bands on several threads.
    {"LargeInBands",
     [](const test::TempDir& d) {
         return Written(d, Header(1501, 1403).Key("BZERO", 32768), 1501, 1403);
     },
     true},
    {"HeaderOfThreeBlocksWithBscale",
     [](const test::TempDir& d) {
         return Written(d,
                        Header(20, 5)
                            .Key("EXTEND", "T")
                            .Key("BSCALE", 1)
                            .Fillers(70)
                            .Key("BZERO", 32768)
                            .Key("OBJECT", "'M 31'"),
                        20, 5);
     },
     true},
    {"AutoChoice",
     [](const test::TempDir& d) { return Written(d, Header(40, 30).Key("BZERO", 32768), 40, 30); },
     true,
     {.fits = FitsChoice::kAuto}},
    // Off the plain form: through the decoder both ways.
    {"BzeroAsAFloat",
     [](const test::TempDir& d) { return Written(d, Header(7, 3).Key("BZERO", "32768.0"), 7, 3); },
     false},
    {"WithBlank",
     [](const test::TempDir& d) {
         return Written(d, Header(7, 3).Key("BZERO", 32768).Key("BLANK", 2311 + 977 - 32768), 7, 3);
     },
     false},
    {"SignedWithoutBzero", [](const test::TempDir& d) { return Written(d, Header(7, 3), 7, 3); },
     false},
    {"DataCut",
     [](const test::TempDir& d) {
         return Header(7, 3).Key("BZERO", 32768).End().Data(Data(7, 2)).WriteTo(d, "image.fits");
     },
     false},
    // A plain file asked for what it does not hold: the decoder says why.
    {"PlaneTwoAsked",
     [](const test::TempDir& d) { return Written(d, Header(7, 3).Key("BZERO", 32768), 7, 3); },
     false,
     {.fits = FitsChoice::kStandard, .plane = 2}},
    {"HduTwoAsked",
     [](const test::TempDir& d) { return Written(d, Header(7, 3).Key("BZERO", 32768), 7, 3); },
     false,
     {.fits = FitsChoice::kStandard, .hdu = 2}},
};

}  // namespace plain

class PlainReadingTest : public testing::TestWithParam<plain::Case> {};

TEST_P(PlainReadingTest, ReadFromTheFileAsThroughTheDecoder) {
    GREYVIEW_REQUIRE(test::kHaveCfitsio, "libcfitsio-dev");
    const plain::Case& c = GetParam();
    test::TempDir dir;
    const std::string path = c.make(dir);
    const std::string decoder = std::string(GREYVIEW_BINARY_DIR) + "/greyview-fits-decoder";
    lookapp::DecoderReading direct(decoder, nullptr, 4);
    lookapp::DecoderReading through(decoder, nullptr, 1,
                                    lookapp::DecoderReading::PlainImages::kThroughTheDecoder);
    const lookapp::Reading a = lookapp::ReadImage(path, c.options, &direct);
    const lookapp::Reading b = lookapp::ReadImage(path, c.options, &through);
    EXPECT_EQ(a.reason, b.reason);
    EXPECT_EQ(a.note, b.note);
    ASSERT_EQ(a.image.has_value(), b.image.has_value());
    if (!a.image) return;
    const look::Image& mine = *a.image;
    const look::Image& decoded = *b.image;
    // Held in 16 bits only when read from the file.
    EXPECT_EQ(mine.WithoutBlanks(), c.plain);
    EXPECT_FALSE(decoded.WithoutBlanks());
    EXPECT_EQ(mine.header, decoded.header);
    EXPECT_EQ(mine.rows, decoded.rows);
    ASSERT_EQ(mine.width, decoded.width);
    ASSERT_EQ(mine.height, decoded.height);
    std::size_t differ = 0;
    for (std::size_t y = 0; y < mine.height; ++y) {
        for (std::size_t x = 0; x < mine.width; ++x) {
            const float u = mine.At(x, y);
            const float v = decoded.At(x, y);
            if (!(u == v || (std::isnan(u) && std::isnan(v)))) ++differ;
        }
    }
    EXPECT_EQ(differ, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, PlainReadingTest, testing::ValuesIn(plain::kCases),
                         test::CaseName());

// A plain image drawn once is left in its file and read as it is drawn: every picture of it the
// same to the byte as the picture of the image read whole, for limits and stretches that need a
// sample of the values or every one of them, shrunk and at its own size, in 8 and 16 bits.
class PlainInItsFileTest : public testing::TestWithParam<plain::Case> {};

TEST_P(PlainInItsFileTest, GivesThePictureOfTheImageReadWhole) {
    GREYVIEW_REQUIRE(test::kHaveCfitsio, "libcfitsio-dev");
    const plain::Case& c = GetParam();
    test::TempDir dir;
    const std::string path = c.make(dir);
    lookapp::DecoderReading reading(std::string(GREYVIEW_BINARY_DIR) + "/greyview-fits-decoder",
                                    nullptr, 3);
    lookapp::ReadingOptions in_file = c.options;
    in_file.plain_left_in_file = true;
    const lookapp::Reading left = lookapp::ReadImage(path, in_file, &reading);
    const lookapp::Reading whole = lookapp::ReadImage(path, c.options, &reading);
    ASSERT_EQ(left.image.has_value(), whole.image.has_value());
    if (!left.image) return;
    EXPECT_EQ(left.image->InItsFile(), c.plain);
    EXPECT_FALSE(whole.image->InItsFile());
    EXPECT_EQ(left.image->header, whole.image->header);

    struct Options {
        const char* what;
        lookapp::PictureOptions picture;
    };

    using Kind = look::LimitsChoice::Kind;
    const Options options[] = {
        {"zscale fitted", {.fit_width = 13, .fit_height = 9, .threads = 4}},
        {"zscale whole", {}},
        {"minmax 16 bits",
         {.limits = {Kind::kMinMax}, .bits = 16, .fit_width = 7, .fit_height = 7}},
        {"percent sqrt", {.limits = {Kind::kPercent, 1, 99}, .stretch = look::Stretch::kSqrt}},
        {"histeq inverted",
         {.stretch = look::Stretch::kHistEq, .invert = true, .fit_width = 20, .fit_height = 20}},
        {"values 16 bits", {.limits = {Kind::kValues, 33000, 60000}, .bits = 16, .threads = 2}},
    };
    for (const Options& o : options) {
        const std::string a = dir / "left.png";
        const std::string b = dir / "whole.png";
        ASSERT_EQ(lookapp::WritePicture(*left.image, o.picture, a, true), "") << o.what;
        ASSERT_EQ(lookapp::WritePicture(*whole.image, o.picture, b, true), "") << o.what;
        EXPECT_EQ(test::ReadFileBytes(a), test::ReadFileBytes(b)) << o.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PlainInItsFileTest, testing::ValuesIn(plain::kCases),
                         test::CaseName());

TEST(PlainInItsFile, AFileCutBeforeItsPictureIsDrawnWritesNoPictureAndSaysWhichRow) {
    // A camera still writing the file, or a copy cut short, after the header was checked.
    test::TempDir dir;
    const std::string path =
        plain::Written(dir, plain::Header(300, 200).Key("BZERO", 32768), 300, 200);
    lookapp::DecoderReading reading(std::string(GREYVIEW_BINARY_DIR) + "/greyview-fits-decoder",
                                    nullptr);
    const lookapp::Reading left = lookapp::ReadImage(
        path, {.fits = FitsChoice::kStandard, .plain_left_in_file = true}, &reading);
    ASSERT_TRUE(left.image.has_value()) << left.reason;
    ASSERT_TRUE(left.image->InItsFile());
    // The data of image rows 1 to 150 is left: rows 151 to 200 are gone.
    std::filesystem::resize_file(path, 2880 + 150 * 300 * 2);
    const std::string png = dir / "cut.png";
    for (const look::Stretch stretch : {look::Stretch::kLinear, look::Stretch::kHistEq}) {
        const std::string error =
            lookapp::WritePicture(*left.image, {.stretch = stretch, .threads = 3}, png, true);
        EXPECT_THAT(error, HasSubstr("could not be read (the file has become shorter)"));
        EXPECT_THAT(error, testing::MatchesRegex("image row (1[5-9][0-9]|200) .*"));
        EXPECT_FALSE(std::filesystem::exists(png));
    }
}

TEST(PlainReading, ValuesAreTheStoredPlus32768WithRowOneAtTheBottom) {
    test::TempDir dir;
    const std::string path = plain::Written(dir, plain::Header(9, 4).Key("BZERO", 32768), 9, 4);
    lookapp::DecoderReading reading(std::string(GREYVIEW_BINARY_DIR) + "/greyview-fits-decoder",
                                    nullptr);
    look::Image image;
    std::string reason;
    ASSERT_EQ(reading.Read(path, {}, image, reason), lookapp::StandardReading::Outcome::kImage)
        << reason;
    EXPECT_EQ(image.rows, look::RowOrder::kFromBottom);
    EXPECT_EQ(image.At(0, 3), 2311 + 977 + 32768);          // pixel (1, 1)
    EXPECT_EQ(image.At(8, 0), 9 * 2311 + 4 * 977 + 32768);  // pixel (9, 4)
    EXPECT_EQ(image.header.front().substr(0, 6), "SIMPLE");
    EXPECT_EQ(image.header.back().substr(0, 5), "BZERO");
}
