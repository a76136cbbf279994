// Whole runs that show a picture: the bundled samples through the real binary, the start and
// end of each display back end, and the ramp switches of the dialogue.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/build_settings.h"
#include "core/program_driver.h"
#include "display/grey_palettes.h"
#include "pc/screen_sink.h"
#include "tests/testing/camera_file.h"
#include "tests/testing/case_name.h"
#include "tests/testing/fits_file.h"
#include "tests/testing/machine_fixture.h"
#include "tests/testing/png_file.h"
#include "tests/testing/support.h"

namespace {

// Runs the viewer in process, on an emulated PC, and as the built binary, and checks what reaches
// the screen, the console and the capture. The in-process runs put a small camera file into a
// MachineFixture, execute ProgramDriver::Main and then read the bus log, the colour table and
// display memory. The binary's sample runs compare the captured PNG with a picture worked out
// here: SamplePixels decodes the file, the header values or AutomaticLevels set the range, and the
// two ramp formulas give the palette. The closing tests install the program, or copy it alone, to
// see which files it finds.
const char* const kSamples[] = {"starfield.cam", "nebula.cam", "galaxy.fit"};

TEST(Samples, AreWhatTheirMakerMakes) {
    test::TempDir dir;
    const auto made = test::RunProcess({GREYVIEW_MAKE_SAMPLES, dir.path().string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    for (const char* name : kSamples) {
        const std::string committed = test::SourceDir() + "/samples/" + name;
        const auto bytes = test::ReadFileBytes(dir / name);
        // Making the samples afresh and comparing byte by byte ties the committed files to their
        // generator: a change to one without the other fails here.
        EXPECT_EQ(bytes, test::ReadFileBytes(committed)) << name;
        EXPECT_LE(bytes.size(), 1000000u) << name;
    }
}

// The colour table as a ramp leaves it.
std::array<pc::Vga::Rgb, 256> Ramp(bool scaled) {
    std::array<pc::Vga::Rgb, 256> ramp = {};
    for (int i = 0; i < 256; ++i) {
        // Grey stays within the 6 bits of a colour-table component. The scaled ramp gives 62 * 5 /
        // 255 = 1 at entry 4 and 62 * 256 / 255 = 62 at entry 255, so it ends one step below the
        // full ramp's 255 / 4 = 63.
        const auto grey = static_cast<std::uint8_t>(scaled ? 62 * (i + 1) / 255 : i / 4);
        ramp[static_cast<std::size_t>(i)] = {grey, grey, grey};
    }
    return ramp;
}

// Records what the console has written when the adapter leaves graphics.
struct LeavingWatch : pc::ScreenSink {
    explicit LeavingWatch(pc::dos::StringConsole& console) : console_(console) {}

    void LeavingGraphics() override {
        ++times;
        // A copy taken at the moment of the switch; held against the final output, it shows which
        // text came before the switch and which after.
        output_then = console_.output();
    }

    int times = 0;
    std::string output_then;

private:
    pc::dos::StringConsole& console_;
};

test::CameraFile SmallImage() {
    test::CameraFile image;
    image.Size(40, 30).Levels(0, 255);
    // x and y count from 1, so the last pixel holds 40 * 5 + 30 = 230. With levels 0 and 255 the
    // range is 255, and at zoom 1 the grey painted equals the pixel's value.
    image.Image(40, 30, [](int x, int y) { return static_cast<std::uint16_t>(x * 5 + y); });
    return image;
}

TEST(VesaRun, StartsWithTheFullRampAndReportsAfterTextMode3) {
    // The second argument asks for the levels in the image header, here 0 and 255; the single
    // empty line ends the dialogue at once.
    test::MachineFixture m({"SKY.CAM", "."}, "\n");
    SmallImage().WriteTo(m.dir, "SKY.CAM");
    LeavingWatch watch(m.console);
    // Attached before Main runs, so that the switch back to text mode is seen.
    m.pc.vga.screen = &watch;
    core::ProgramDriver driver(m.pc, {.UseVesa = true, .Zoom = 1});
    EXPECT_EQ(m.pc.dos.Execute([&] { driver.Main(); }), 0);

    const std::vector<std::string> calls = test::Int10Lines(m.pc.log);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "int 10h AX=4F02 BX=0103 CX=0000 DX=0000");
    EXPECT_EQ(calls.back(), "int 10h AX=0003 BX=0000 CX=0000 DX=0000");
    // No BIOS palette load: the ramp goes through the ports.
    for (const std::string& call : calls)
        EXPECT_THAT(call, testing::Not(testing::HasSubstr("1012")));
    EXPECT_EQ(m.pc.vga.dac(), Ramp(false));
    // State 1 goes with the full ramp and state 0 with the scaled one; BgiRun checks both.
    EXPECT_EQ(driver.palettes.state.GreyRampState, 1);

    EXPECT_EQ(watch.times, 1);
    // Nothing had been printed when graphics was left, so the report checked next came after the
    // switch.
    EXPECT_EQ(watch.output_then, "");
    EXPECT_EQ(m.console.output(), "Bottom:    0  Range:  255\n");
    EXPECT_FALSE(m.pc.vga.graphics());
    EXPECT_EQ(test::ScreenByte(m.pc, 39, 29), 230);  // image pixel (40, 30), counted from 1
}

TEST(VesaRun, WithoutTheModeSaysSoAndEndsWithExitCode0) {
    // Two ways to lack the mode: no VESA support at all, and VESA without mode 103h. The $259 in
    // the message is the same number in decimal. That line is the whole output, so no levels are
    // reported.
    for (const pc::VesaSupport vesa : {pc::VesaSupport{.present = false, .mode_103h = false},
                                       pc::VesaSupport{.present = true, .mode_103h = false}}) {
        test::MachineFixture m({"SKY.CAM"}, "x\n\n", {.vesa = vesa});
        SmallImage().WriteTo(m.dir, "SKY.CAM");
        core::ProgramDriver driver(m.pc, {.UseVesa = true, .Zoom = 1});
        EXPECT_EQ(m.pc.dos.Execute([&] { driver.Main(); }), 0);
        EXPECT_EQ(m.console.output(), "VESA video mode $259 is not available.\n");
        EXPECT_FALSE(m.pc.vga.graphics());
    }
}

TEST(BgiRun, StartsWithTheScaledRampAndEachLineSwitches) {
    struct Step {
        const char* input;
        bool scaled;
    };

    // A non-empty line switches the ramp, so an even number of them ends scaled and an odd number
    // ends full. The last input has three, since a line holding just a blank counts as non-empty.
    for (const Step step : {Step{"\n", true}, Step{"a\n\n", false}, Step{"a\nb\n\n", true},
                            Step{"a\n \nc\n\n", false}}) {
        test::MachineFixture m({"SKY.CAM"}, step.input);
        SmallImage().WriteTo(m.dir, "SKY.CAM");
        core::ProgramDriver driver(m.pc, {.UseVesa = false, .Zoom = 1});
        EXPECT_EQ(m.pc.dos.Execute([&] { driver.Main(); }), 0);
        EXPECT_EQ(m.pc.vga.dac(), Ramp(step.scaled)) << step.input;
        EXPECT_EQ(driver.palettes.state.GreyRampState, step.scaled ? 0 : 1);
        // Every load through the BIOS, none through the ports.
        for (const pc::BusEvent& event : m.pc.log.events()) {
            EXPECT_NE(event.kind, pc::BusEvent::Kind::kPortOut);
        }
    }
}

TEST(MakeRun, WithoutADisplayWritesTheCaptureAndSaysWhere) {
    GREYVIEW_REQUIRE(test::HaveCommand("bash"), "bash");
    // GREYVIEW_CAPTURE is unset so that the script's own choice of file is what gets written; with
    // the display variables gone too, the session the tests run in does not alter the outcome.
    const auto result =
        test::RunProcess({"/bin/bash", test::SourceDir() + "/tools/run_sample.sh",
                          test::BinaryDir(), "samples/starfield.cam"},
                         {.stdin_text = "\n",
                          .env = {{"GREYVIEW_SCREEN", "none"}},
                          .unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "GREYVIEW_CAPTURE"}});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Checks the shape of the report and not its numbers: two fields, each five characters wide.
    EXPECT_THAT(result.out, testing::MatchesRegex("Bottom:[ 0-9]{5}  Range:[ 0-9]{5}\n"));
    const std::string written = test::BinaryDir() + "/greyview-run.png";
    EXPECT_THAT(result.err, testing::HasSubstr("the screen goes to " + written));
    const test::PngFile png = test::ReadPngFile(written);
    EXPECT_EQ(png.error, "");
    EXPECT_EQ(png.width, 800u);
}

// ---- The samples through the binary, against a computation of our own ---------------------------

enum class Form { kRaw, kCompressed, kFits };

// The 800 x 600 pixels of a sample, decoded here from the file's layout.
std::vector<std::uint16_t> SamplePixels(const std::vector<std::uint8_t>& file, Form form) {
    std::vector<std::uint16_t> pixels;
    // Joins two bytes, low byte first, for all three forms, the FITS sample included. at() throws
    // past the end, so a sample cut short ends the test instead of reading beyond the buffer.
    const auto word = [&](std::size_t at) {
        return static_cast<std::uint16_t>(file.at(at) | (file.at(at + 1) << 8));
    };
    if (form != Form::kCompressed) {
        // The pixels start after 2048 bytes in a camera file and after one 2880-byte header block
        // in the FITS sample.
        const std::size_t start = form == Form::kRaw ? 2048 : 2880;
        for (std::size_t i = 0; i < 800 * 600; ++i)
            pixels.push_back(word(start + 2 * i));
        return pixels;
    }
    std::size_t at = 2048;
    for (int y = 0; y < 600; ++y) {
        // A row opens with a word that counts the bytes after it, so end is also where the next
        // row starts.
        const std::size_t end = at + 2 + word(at);
        at += 2;
        // The first pixel of a row is stored whole, so no value is carried over from the row
        // above.
        std::uint16_t pixel = word(at);
        pixels.push_back(pixel);
        for (at += 2; at < end;) {
            const std::uint8_t code = file.at(at++);
            // As a signed step 0x80 would be -128; here it marks that a whole 16-bit pixel
            // follows. Other bytes are steps from the pixel before: 0x05 adds 5, 0xFF subtracts 1.
            if (code == 0x80) {
                pixel = word(at);
                at += 2;
            } else {
                pixel = static_cast<std::uint16_t>(pixel + static_cast<std::int8_t>(code));
            }
            pixels.push_back(pixel);
        }
        // Checked after each row, so a decoding error is reported at the row where it begins.
        EXPECT_EQ(pixels.size(), static_cast<std::size_t>(y + 1) * 800) << "row " << y + 1;
    }
    return pixels;
}

struct Levels {
    int bottom, top;
};

// A quarter of all pixels lie below Bottom, 99.99 % below Top, both at the start of their bin
// of four values.
Levels AutomaticLevels(std::vector<std::uint16_t> pixels) {
    // The vector is a copy, so sorting leaves the caller's pixels in picture order, which the
    // block sums need later.
    std::sort(pixels.begin(), pixels.end());
    static_assert(std::numeric_limits<long double>::digits == 64);
    // The product is 479952 up to rounding, and the cast drops any fraction, so the last bit can
    // decide between 479951 and 479952. The assertion above pins the 64-bit significand that this
    // outcome depends on.
    const auto high = static_cast<std::size_t>(600 * 0.9999L * 800);
    // Dividing and multiplying by 4 goes down to the start of the bin: 1043 / 4 * 4 = 1040.
    const int bottom = pixels[pixels.size() / 4] / 4 * 4;
    // high is a count, so its last pixel sits at high - 1. Top is kept at least one bin above
    // bottom, which makes the range 4 or more even for a flat picture; the painting divides by
    // that range.
    const int top = std::max(pixels[high - 1] / 4 * 4, bottom + 4);
    return {bottom, top};
}

struct SampleCase {
    const char* name;
    const char* file;
    Form form;
    bool header_levels;  // a second argument
    // Used just when header_levels is true; the automatic rows leave both at 0.
    int header_bottom, header_range;
    const char* typed;  // the dialogue
    bool switched;      // an odd number of non-empty lines
};

void PrintTo(const SampleCase& c, std::ostream* os) {
    *os << c.name;
}

// The last row's input stops after its third line with no empty line behind it, so the end of
// input has to close the dialogue as well.
const SampleCase kSampleCases[] = {
    {"StarfieldAutomatic", "starfield.cam", Form::kRaw, false, 0, 0, "\n", false},
    {"StarfieldHeader", "starfield.cam", Form::kRaw, true, 1040, 500, "one\ntwo\n\n", false},
    {"NebulaHeaderSwitched", "nebula.cam", Form::kCompressed, true, 800, 700, "x\n\n", true},
    {"NebulaAutomatic", "nebula.cam", Form::kCompressed, false, 0, 0, "\n", false},
    {"GalaxyAutomatic", "galaxy.fit", Form::kFits, false, 0, 0, "a\nb\nc\n", true},
};

class SampleRunTest : public testing::TestWithParam<SampleCase> {};

TEST_P(SampleRunTest, CaptureHoldsThePictureAndTheRamp) {
    const SampleCase& c = GetParam();
    const std::string path = test::SourceDir() + "/samples/" + c.file;
    const std::vector<std::uint16_t> pixels = SamplePixels(test::ReadFileBytes(path), c.form);
    ASSERT_EQ(pixels.size(), 800u * 600);
    const Levels levels = c.header_levels
                              ? Levels{c.header_bottom, c.header_bottom + c.header_range}
                              : AutomaticLevels(pixels);

    test::TempDir dir;
    const std::string capture = dir / "screen.png";
    std::vector<std::string> arguments = {path};
    // The second argument is what selects the header's levels, so it is left out for the automatic
    // rows.
    if (c.header_levels) arguments.push_back(test::BinaryDir());
    const auto result = test::RunGreyview(
        arguments, {.stdin_text = c.typed,
                    .cwd = test::BinaryDir(),
                    .env = {{"GREYVIEW_SCREEN", "none"}, {"GREYVIEW_CAPTURE", capture}}});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    char report[64];
    std::snprintf(report, sizeof report, "Bottom:%5d  Range:%5d\n", levels.bottom,
                  levels.top - levels.bottom);
    EXPECT_EQ(result.out, report);

    const test::PngFile png = test::ReadPngFile(capture);
    ASSERT_EQ(png.error, "");
    ASSERT_EQ(png.width, 800u);
    ASSERT_EQ(png.height, 600u);
    ASSERT_EQ(png.palette.size(), 256u);

    // The ramp loaded last: the build's first ramp, or the other one after an odd number of
    // lines. The graphics library's build starts scaled, the VESA build full.
    const bool scaled = core::kBuildUseVesa == c.switched;
    for (int i = 0; i < 256; ++i) {
        const int grey = scaled ? 62 * (i + 1) / 255 : i / 4;
        // Widens 6 bits to 8 by repeating the top two bits at the bottom: 63 becomes 252 | 3 =
        // 255, and 62 becomes 248 | 3 = 251.
        const auto shown = static_cast<std::uint8_t>((grey << 2) | (grey >> 4));
        ASSERT_EQ(png.palette[static_cast<std::size_t>(i)],
                  (std::array<std::uint8_t, 3>{shown, shown, shown}))
            << "entry " << i;
    }

    // The screen: the diagonal, the marker pixel, the dots of the bank changes where no row
    // covers them, and the picture in Zoom x Zoom blocks from the top left.
    const int zoom = core::kBuildZoom;
    std::vector<std::uint8_t> expected(800 * 600, 0);
    const auto at = [&](int x, int y) -> std::uint8_t& {
        return expected[static_cast<std::size_t>(y * 800 + x)];
    };
    // From here on the order of writing matters: where the diagonal, the marker, the dots and the
    // picture meet, the later one stays.
    for (int i = 0; i < 600; ++i)
        at(i, i) = static_cast<std::uint8_t>(i % 256);
    at(10, 20) = 30;
    // Columns round up and rows round down. At zoom 7 there are 799 / 7 + 1 = 115 columns, the
    // last made of two pixels, but 600 / 7 = 85 rows, so the bottom five image lines are not
    // painted.
    const int columns = (800 - 1) / zoom + 1;
    const int rows = 600 / zoom;
    // There are at least as many columns as rows, so the picture paints over a dot with s below
    // rows; just a dot at s == rows can remain.
    for (int s = 82; s <= rows; s += 82)
        at(s, s) = 1;
    const long long range = levels.top - levels.bottom;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            long long sum = 0;
            for (int j = y * zoom; j < (y + 1) * zoom; ++j) {
                // The bound of 800 cuts the last block short, so it sums fewer pixels but still
                // divides by the full block area.
                for (int i = x * zoom; i < std::min((x + 1) * zoom, 800); ++i) {
                    const int v = pixels[static_cast<std::size_t>(j * 800 + i)];
                    if (v > levels.top) {
                        sum += 255 / (zoom * zoom);
                    } else if (v >= levels.bottom) {
                        // Each pixel's share is truncated before it is added. At zoom 2 with range
                        // 500, a value 250 above bottom gives 63750 / 2000 = 31, and four of them
                        // 124, where dividing the whole sum would give 127.
                        sum += 255 * (v - levels.bottom) / (range * zoom * zoom);
                    }
                }
            }
            at(x, y) = static_cast<std::uint8_t>(sum % 256);
        }
    }
    std::size_t differences = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The right-hand side runs just on a mismatch, so differences counts them all while the
        // messages stop after five.
        if (png.pixels[i] != expected[i] && differences++ < 5) {
            ADD_FAILURE() << "pixel (" << i % 800 << ", " << i / 800 << ") is "
                          << int{png.pixels[i]} << ", not " << int{expected[i]};
        }
    }
    EXPECT_EQ(differences, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, SampleRunTest, testing::ValuesIn(kSampleCases), test::CaseName());

TEST(Install, PutsTheBinaryTheDriverFileAndTheManPageInTheirPlaces) {
    GREYVIEW_REQUIRE(test::HaveCommand("cmake"), "cmake");
    test::TempDir prefix;
    // The paths are handed to the shell as $0 and $1 and quoted there, so blanks in a folder name
    // do not split them.
    const auto installed =
        test::RunProcess({"/bin/sh", "-c", "cmake --install \"$0\" --prefix \"$1\"",
                          test::BinaryDir(), prefix.path().string()});
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    const std::string man_page = prefix / "share/man/man1/greyview.1";
    EXPECT_EQ(test::ReadFileBytes(man_page),
              test::ReadFileBytes(test::SourceDir() + "/doc/greyview.1"));
    EXPECT_EQ(test::ReadFileBytes(prefix / "share/greyview/SVGA256.BGI"),
              test::ReadFileBytes(test::DriverFilePath()));

    // The installed binary finds the installed driver file when its folder is argument 2, and
    // the sample then gets the levels of its header.
    const auto run =
        test::RunProcess({prefix / "bin/greyview", test::SourceDir() + "/samples/starfield.cam",
                          prefix / "share/greyview"},
                         {.stdin_text = "\n", .cwd = prefix.path().string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Bottom: 1040  Range:  500\n");

    // The installed binary finds its standard FITS module where the install put it.
    const std::string standard = test::WriteFitsImage(
        prefix, "standard.fits",
        {.bitpix = test::kUnsignedShortImage, .axes = {8, 4}, .pixel = [](long x, long y) {
             return static_cast<double>(1000 + 100 * x + y);
         }});
    const auto standard_run =
        test::RunProcess({prefix / "bin/greyview", standard, prefix / "share/greyview"},
                         {.stdin_text = "\n",
                          .cwd = prefix.path().string(),
                          .env = {{"GREYVIEW_FITS", "standard"}}});
    EXPECT_EQ(standard_run.exit_code, 0) << standard_run.err;
    EXPECT_EQ(standard_run.err, "");
    // The build tree's binary reads the same image, so the place a binary runs from must not
    // change the levels.
    EXPECT_EQ(standard_run.out,
              test::RunGreyview({standard, test::BinaryDir()},
                                {.stdin_text = "\n", .env = {{"GREYVIEW_FITS", "standard"}}})
                  .out);
    // With x and y counted from 1 the 32 values run from 1101 to 1804. Sorted, index 32 / 4 = 8
    // holds 1301, in the bin at 1300. 99.99 % of 32 truncates to 31, and the 31st value, 1803,
    // lies in the bin at 1800, so the range is 500.
    EXPECT_EQ(standard_run.out, "Bottom: 1300  Range:  500\n");
}

// A binary without its standard FITS decoder beside it or in its install says so in one line
// and reads the original way.
TEST(Install, WithoutTheFitsDecoderTheOriginalReadingIsUsed) {
    test::TempDir dir;
    // Just the binary is copied, so no decoder lies beside it in the fresh folder.
    std::filesystem::copy_file(test::BinaryPath(), dir / "greyview");
    const std::string sample = test::SourceDir() + "/samples/galaxy.fit";
    const auto run = test::RunProcess({dir / "greyview", sample, test::BinaryDir()},
                                      {.stdin_text = "\n", .env = {{"GREYVIEW_FITS", "standard"}}});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, test::RunGreyview({sample, test::BinaryDir()}, {.stdin_text = "\n"}).out);
    // The start and the end of the line are matched; the text between them is left unchecked.
    EXPECT_THAT(run.err, testing::StartsWith("greyview: GREYVIEW_FITS=standard: no FITS decoder "
                                             "greyview-fits-decoder in "));
    EXPECT_THAT(run.err, testing::EndsWith(": the original reading is used\n"));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
}

// The window's and the standard FITS reading's libraries (SDL2, CFITSIO and the network
// libraries it brings) are loaded only by a run that asks for them, through the program's
// modules: the binary itself names none of them.
TEST(Install, TheBinaryNeedsNoLibraryOfItsModules) {
    GREYVIEW_REQUIRE(test::HaveCommand("readelf"), "binutils");
    const auto dynamic =
        test::RunProcess({"/bin/sh", "-c", "readelf --dynamic \"$0\"", test::BinaryPath()});
    ASSERT_EQ(dynamic.exit_code, 0) << dynamic.err;
    // Gives the loop below its meaning: if readelf had listed no needed library, the missing names
    // would prove nothing.
    EXPECT_THAT(dynamic.out, testing::HasSubstr("(NEEDED)"));
    for (const char* library : {"libcfitsio", "libSDL2", "libcurl"}) {
        EXPECT_THAT(dynamic.out, testing::Not(testing::HasSubstr(library)));
    }
}

}  // namespace
