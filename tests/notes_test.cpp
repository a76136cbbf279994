// greyview's notes for new users: the byte-order test's figures on camera-made frames, and each
// note on a table of files, expected or expected absent, with the run itself (standard output,
// the capture, the exit code) the same with the notes and without them.
#include "app/notes.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fitsio.h>
#include <zlib.h>

#include "fits/byte_order.h"
#include "fits/fits_reader.h"
#include "host/real_files.h"
#include "pc/dos/console.h"
#include "pc/dos/runtime.h"
#include "tests/testing/camera_file.h"
#include "tests/testing/case_name.h"
#include "tests/testing/child_process.h"
#include "tests/testing/fits_file.h"
#include "tests/testing/support.h"

namespace {

// Noise the same on every machine: a hash of the pixel's place, and a sum of four of them for a
// bell-shaped spread of standard deviation `sigma`.
double Uniform(int x_place, int y_place, int seed_number) {
    const auto x = static_cast<std::uint32_t>(x_place);
    const auto y = static_cast<std::uint32_t>(y_place);
    const auto seed = static_cast<std::uint32_t>(seed_number);
    std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h / 4294967296.0;
}

double Noise(int x, int y, double sigma, int seed = 1) {
    double sum = 0;
    for (int k = 0; k < 4; ++k)
        sum += Uniform(x, y, seed + k);
    return (sum - 2.0) * sigma * std::sqrt(3.0);
}

double Clamped(double v, double low, double high) {
    return v < low ? low : (v > high ? high : v);
}

// Frames of the kinds a camera makes, as values from 0 to 32767 (so that a standard signed
// 16-bit file holds them unchanged too).
struct Frame {
    const char* name;
    std::function<double(int x, int y)> value;
};

const Frame kFrames[] = {
    {"SmoothSky", [](int x, int y) { return 1000 + 0.2 * x + 0.1 * y + Noise(x, y, 3); }},
    {"Stars",
     [](int x, int y) {
         double v = 800 + Noise(x, y, 5);
         for (int s = 0; s < 60; ++s) {
             const double sx = Uniform(s, 0, 7) * 400;
             const double sy = Uniform(s, 1, 7) * 300;
             const double peak = 200 + Uniform(s, 2, 7) * 29000;
             const double r2 = (x - sx) * (x - sx) + (y - sy) * (y - sy);
             v += peak * std::exp(-r2 / (2 * 1.5 * 1.5));
         }
         return Clamped(v, 0, 32767);
     }},
    {"FlatField",
     [](int x, int y) {
         const double r2 = ((x - 200.0) * (x - 200.0) + (y - 150.0) * (y - 150.0)) / 62500.0;
         return 30000 * (1 - 0.3 * r2) + Noise(x, y, 170);
     }},
    {"DarkFrame",
     [](int x, int y) {
         const bool hot = Uniform(x, y, 11) < 0.002;
         return hot ? 4000 + Uniform(x, y, 12) * 28000 : 100 + Noise(x, y, 4);
     }},
    {"FaintDark", [](int x, int y) { return Clamped(5 + Noise(x, y, 2), 0, 32767); }},
    {"Bias", [](int x, int y) { return 300 + Noise(x, y, 10); }},
    {"WhiteNoise", [](int x, int y) { return std::floor(Uniform(x, y, 21) * 32768); }},
};

constexpr int kFrameWidth = 400;
constexpr int kFrameHeight = 300;

fits::ByteOrderEvidence Evidence(const std::string& path) {
    host::RealFiles files;
    pc::dos::StringConsole console;
    pc::dos::Runtime dos(files, console);
    auto reader = std::make_unique<fits::FitsReader>(dos);
    fits::ByteOrderEvidence evidence;
    dos.Execute([&] {
        ASSERT_TRUE(reader->ReadFitsHeader(path));
        evidence = fits::WeighByteOrder(*reader);
    });
    return evidence;
}

std::uint16_t Pixel(const Frame& frame, int x, int y) {
    return static_cast<std::uint16_t>(std::lround(frame.value(x, y)));
}

// Each frame of 400 x 300 pixels in both files, DOS-era (least significant byte first) and
// standard (most significant first, signed), and the mean difference of neighbouring pixels
// over the 64 rows the test reads, each way:
//
//     frame        DOS-era file           standard file          note needs 4 x
//                  LSB first  MSB first   LSB first  MSB first
//     SmoothSky        3.4      874.6      2946.4        3.4
//     Stars           54.4     2350.8      2301.7       54.4
//     FlatField      195.3    21835.9     22046.7      195.3
//     DarkFrame       74.2     1274.3      1235.7       74.2     (the closest: 17 x)
//     FaintDark        2.3      582.7       582.7        2.3
//     Bias            11.4     2915.1      2915.1       11.4
//     WhiteNoise   10908.0    21933.1     21807.4    10908.0     (2 x: no note either way)
//
// and the bundled galaxy.fit 19.3 against 7662.5, the tests' gradient 10y + x 1.0 against 511.3.
// So a DOS-era frame of these kinds never gets the note of a standard file, a standard one
// always does, and noise over the whole range, which neither order makes smooth, gets none.
class ByteOrderNoteTest : public testing::TestWithParam<Frame> {};

TEST_P(ByteOrderNoteTest, ClearOnlyForTheOrderTheFileIsIn) {
    const Frame& frame = GetParam();
    test::TempDir dir;
    test::FitsBlocks::ViewerImage(kFrameWidth, kFrameHeight, [&](int x, int y) {
        return Pixel(frame, x, y);
    }).WriteTo(dir, "dos.fit");
    test::WriteFitsImage(
        dir, "standard.fits",
        {.bitpix = 16, .axes = {kFrameWidth, kFrameHeight}, .pixel = [&](long x, long y) {
             return static_cast<double>(Pixel(frame, int(x), int(y)));
         }});
    const bool clear = std::string(frame.name) != "WhiteNoise";
    const auto dos_era = app::ClearByteOrder(Evidence(dir / "dos.fit"));
    const auto standard = app::ClearByteOrder(Evidence(dir / "standard.fits"));
    EXPECT_EQ(dos_era, clear ? std::optional(fits::ByteOrder::kDosEra) : std::nullopt);
    EXPECT_EQ(standard, clear ? std::optional(fits::ByteOrder::kStandard) : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Frames, ByteOrderNoteTest, testing::ValuesIn(kFrames), test::CaseName());

TEST(ByteOrderNote, NoneForAFlatImageOrTooFewPixels) {
    test::TempDir dir;
    test::FitsBlocks::ViewerImage(400, 10, [](int, int) {
        return std::uint16_t{1000};
    }).WriteTo(dir, "flat.fit");
    test::FitsBlocks::ViewerImage(3, 3, [](int x, int y) {
        return std::uint16_t(x * y);
    }).WriteTo(dir, "tiny.fit");
    EXPECT_EQ(app::ClearByteOrder(Evidence(dir / "flat.fit")), std::nullopt);
    EXPECT_EQ(app::ClearByteOrder(Evidence(dir / "tiny.fit")), std::nullopt);
}

// ---- The notes of whole runs.

void CheckFits(int status, const char* what) {
    if (status == 0) return;
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    ADD_FAILURE() << "CFITSIO " << what << ": " << text;
}

// A smooth signed 16-bit image of 64 x 48 pixels as a standard tool writes it: in an image
// extension after an empty primary header, or tile-compressed.
std::string WriteInExtension(const test::TempDir& dir, const std::string& name, bool tiles) {
    const std::string path = dir / name;
    int status = 0;
    fitsfile* file = nullptr;
    fits_create_diskfile(&file, path.c_str(), &status);
    fits_create_img(file, BYTE_IMG, 0, nullptr, &status);
    if (tiles) fits_set_compression_type(file, RICE_1, &status);
    long axes[2] = {64, 48};
    fits_create_img(file, SHORT_IMG, 2, axes, &status);
    std::vector<short> values;
    for (int y = 1; y <= 48; ++y) {
        for (int x = 1; x <= 64; ++x)
            values.push_back(static_cast<short>(1000 + 3 * x + y));
    }
    fits_write_img(file, TSHORT, 1, static_cast<LONGLONG>(values.size()), values.data(), &status);
    fits_close_file(file, &status);
    CheckFits(status, path.c_str());
    return path;
}

std::string WriteGzipped(const std::string& plain, const std::string& path) {
    const std::vector<std::uint8_t> bytes = test::ReadFileBytes(plain);
    gzFile file = gzopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(gzwrite(file, bytes.data(), static_cast<unsigned>(bytes.size())),
              static_cast<int>(bytes.size()));
    gzclose(file);
    return path;
}

double SmoothSky(long x, long y) {
    return 1000 + 0.2 * static_cast<double>(x) + 0.1 * static_cast<double>(y) +
           Noise(int(x), int(y), 3);
}

// The files of the table, made once.
class NoteFiles {
public:
    NoteFiles() {
        const auto standard = [&](const std::string& name, test::FitsImage image) {
            test::WriteFitsImage(dir_, name, image);
        };
        standard("unsigned.fits", {.bitpix = test::kUnsignedShortImage,
                                   .axes = {800, 600},
                                   .pixel = [](long, long) { return 1000.0; }});
        standard("scaled.fits",
                 {.bitpix = 16, .axes = {64, 48}, .pixel = SmoothSky, .keys = {{"BSCALE", 2}}});
        standard("blank.fits",
                 {.bitpix = 16, .axes = {64, 48}, .pixel = SmoothSky, .keys = {{"BLANK", -32768}}});
        standard("cube.fits", {.bitpix = 16, .axes = {64, 48, 3}, .pixel = SmoothSky});
        standard("plain.fits", {.bitpix = 16, .axes = {400, 300}, .pixel = SmoothSky});
        WriteInExtension(dir_, "extension.fits", false);
        WriteInExtension(dir_, "tiles.fits.fz", true);
        WriteGzipped(dir_ / "plain.fits", dir_ / "packed.fits.gz");
        test::FitsBlocks::ViewerImage(kFrameWidth, kFrameHeight, [](int x, int y) {
            return Pixel(kFrames[1], x, y);
        }).WriteTo(dir_, "stars.fit");
        test::FitsBlocks::ViewerImage(1700, 700, [](int x, int y) {
            return static_cast<std::uint16_t>(1000 + x / 10 + y / 10);
        }).WriteTo(dir_, "wide.fit");
        test::CameraFile camera;
        camera.Compressed().Size(3, 2).Levels(1000, 255).Row({100, 101, 4660}).Row({7, 7, 7});
        camera.WriteTo(dir_, "small.cam");
        test::CameraFile tall;
        tall.Size(2, 1300).Levels(1000, 255);
        tall.WriteTo(dir_, "tall.cam");
        const auto exported = test::RunProcess({GREYVIEW_EXPORT_BINARY, "-o", dir_.path().string(),
                                                test::SourceDir() + "/samples/starfield.cam"});
        EXPECT_EQ(exported.exit_code, 0) << exported.err;
    }

    std::string path(const std::string& name) const {
        return name.starts_with("samples/") ? test::SourceDir() + "/" + name : dir_ / name;
    }

private:
    test::TempDir dir_;
};

const NoteFiles& Files() {
    static const NoteFiles files;
    return files;
}

struct NoteCase {
    const char* name;
    std::string file;                        // in the table's folder, or samples/...
    std::map<std::string, std::string> env;  // besides GREYVIEW_SCREEN=none and a capture
    std::string note;                        // after "greyview: PATH " (PATH the file's)
};

constexpr const char* kStandardReads = "; GREYVIEW_FITS=standard reads it as one";
const std::string kLooksStandard = "looks like a standard FITS file (";

const NoteCase kNoteCases[] = {
    {"GalaxySample", "samples/galaxy.fit", {}, ""},
    {"GalaxySampleReadTheStandardWay",
     "samples/galaxy.fit",
     {{"GREYVIEW_FITS", "standard"}},
     "looks like a DOS-era FITS file (its rows are much smoother read least significant byte "
     "first); GREYVIEW_FITS=original reads it as one"},
    {"StarfieldSample", "samples/starfield.cam", {}, ""},
    {"NebulaSampleReadTheStandardWay", "samples/nebula.cam", {{"GREYVIEW_FITS", "standard"}}, ""},
    {"CameraFileOfTheTests", "small.cam", {}, ""},
    {"StarsOfTheDosEra", "stars.fit", {}, ""},
    {"Unsigned", "unsigned.fits", {}, kLooksStandard + "BZERO 32768)" + kStandardReads},
    {"UnsignedReadTheStandardWay", "unsigned.fits", {{"GREYVIEW_FITS", "standard"}}, ""},
    {"Scaled", "scaled.fits", {}, kLooksStandard + "BSCALE 2)" + kStandardReads},
    {"Blank", "blank.fits", {}, kLooksStandard + "BLANK -32768)" + kStandardReads},
    {"Cube", "cube.fits", {}, kLooksStandard + "NAXIS 3)" + kStandardReads},
    {"Extension",
     "extension.fits",
     {},
     kLooksStandard + "an extension, XTENSION 'IMAGE   ')" + kStandardReads},
    {"TileCompressed",
     "tiles.fits.fz",
     {},
     kLooksStandard + "a tile-compressed image)" + kStandardReads},
    {"Gzipped", "packed.fits.gz", {}, kLooksStandard + "gzip-compressed)" + kStandardReads},
    {"PlainSigned",
     "plain.fits",
     {},
     kLooksStandard + "its rows are much smoother read most significant byte first)" +
         kStandardReads},
    {"PlainSignedReadTheStandardWay", "plain.fits", {{"GREYVIEW_FITS", "standard"}}, ""},
    {"ExportOutput",
     "starfield.fits",
     {},
     kLooksStandard + "ORIGIN 'greyview-export')" + kStandardReads},
    {"Wide",
     "wide.fit",
     {},
     "is 1700 x 700 pixels; the screen shows its top-left 800 x 600; GREYVIEW_ZOOM=fit shows all "
     "of it"},
    {"WideAtZoom2",
     "wide.fit",
     {{"GREYVIEW_ZOOM", "2"}},
     "is 1700 x 700 pixels; the screen shows its top-left 1600 x 700 at Zoom 2; GREYVIEW_ZOOM=fit "
     "shows all of it"},
    {"WideFitted", "wide.fit", {{"GREYVIEW_ZOOM", "fit"}}, ""},
    {"TallCamera",
     "tall.cam",
     {},
     "is 2 x 1300 pixels; the screen shows its top-left 2 x 600; GREYVIEW_ZOOM=fit shows all of "
     "it"},
};

class NoteTest : public testing::TestWithParam<NoteCase> {};

// The note, once, on standard error, and with GREYVIEW_QUIET=1 nothing there; standard output,
// the capture and the exit code the same either way.
TEST_P(NoteTest, SaidOnStandardErrorOnly) {
    if (core::kBuildZoom != 1) GTEST_SKIP() << "the sizes of the table are those of Zoom 1";
    const NoteCase& c = GetParam();
    const std::string image = Files().path(c.file);
    test::TempDir out;
    const auto run = [&](bool quiet) {
        test::ProcessOptions options{.stdin_text = "\n", .env = c.env};
        options.env["GREYVIEW_CAPTURE"] = out / (quiet ? "quiet.png" : "noted.png");
        options.env["GREYVIEW_QUIET"] = quiet ? "1" : "0";
        return test::RunGreyview({image}, options);
    };
    const auto noted = run(false);
    const auto quiet = run(true);
    EXPECT_EQ(noted.err, c.note.empty() ? "" : "greyview: " + image + " " + c.note + "\n");
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(noted.out, quiet.out);
    EXPECT_EQ(noted.exit_code, quiet.exit_code);
    EXPECT_EQ(test::ReadFileBytes(out / "noted.png"), test::ReadFileBytes(out / "quiet.png"));
}

INSTANTIATE_TEST_SUITE_P(Files, NoteTest, testing::ValuesIn(kNoteCases), test::CaseName());

// With standard input a terminal, no window and no capture, nothing shows anything: a note says
// so and how to see the picture. A capture, or GREYVIEW_QUIET=1, and it is not said.
TEST(NothingShownNote, OnlyWhenNothingShowsAndSomeoneTypes) {
    const std::string note = app::NothingShownNote() + "\n";

    struct Run {
        std::map<std::string, std::string> env;
        bool terminal;
        bool noted;
    };

    test::TempDir out;
    for (const Run& r :
         {Run{{}, true, true}, Run{{{"GREYVIEW_QUIET", "1"}}, true, false},
          Run{{{"GREYVIEW_CAPTURE", out / "a.png"}}, true, false}, Run{{}, false, false}}) {
        test::ChildOptions options{
            .cwd = test::BinaryDir(), .env = r.env, .terminal_input = r.terminal};
        options.env["GREYVIEW_SCREEN"] = "none";
        options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
        if (!r.env.contains("GREYVIEW_CAPTURE")) options.unset_env.push_back("GREYVIEW_CAPTURE");
        test::ChildProcess child(test::GreyviewCommand({}), options);
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(child.Type("\n"));
        ASSERT_TRUE(child.Wait(std::chrono::seconds(30)));
        EXPECT_EQ(child.exit_code(), 0);
        EXPECT_EQ(child.err(), r.noted ? note : "") << testing::PrintToString(r.env);
        EXPECT_THAT(child.out(), testing::EndsWith("Bottom:    0  Range:  255\n"));
    }
}

}  // namespace
