// The Zoom chosen at run time: the setting's text, the Zoom that fits an image, whole runs with
// a chosen Zoom against runs of a build with that Zoom, and the binary with GREYVIEW_ZOOM set
// against the capture of such a run.
#include "core/zoom_choice.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/build_settings.h"
#include "core/program_driver.h"
#include "host/fits_client/standard_fits_reading.h"
#include "host/png_capture.h"
#include "pc/screen_sink.h"
#include "tests/testing/camera_file.h"
#include "tests/testing/case_name.h"
#include "tests/testing/decoder.h"
#include "tests/testing/fits_file.h"
#include "tests/testing/machine_fixture.h"
#include "tests/testing/png_file.h"
#include "tests/testing/support.h"

namespace {

// Checks the Zoom setting at four depths: parsing its text, computing the Zoom that fits, complete
// runs inside the test process, and the real binary. The run tests write a synthetic image, run
// the program with typed input on a machine fixture, and compare a copy of screen memory and
// palette between runs. The copy must be taken as the program leaves graphics, so a sink attached
// to the VGA takes it. The binary test instead compares PNG captures. This constant is the visible
// part of video memory, 800 x 600 = 480000 bytes, one byte per pixel.
constexpr std::size_t kScreenBytes = std::size_t{pc::kScreenWidth} * pc::kScreenHeight;

// ---- The setting's text ------------------------------------------------------------------------

struct ZoomTextCase {
    const char* name;
    const char* text;
    bool taken;
    int zoom;  // when taken and not fit
    bool fit;
};

// Rows sit on both sides of the limits: 181 is taken and 182 refused, 1 is taken and 0 refused.
// The long digit string has more digits than a 64-bit integer holds, so a parser that lets the
// value wrap could take it by mistake.
const ZoomTextCase kZoomTextCases[] = {
    {"One", "1", true, 1, false},
    {"Largest", "181", true, 181, false},
    {"LeadingZeros", "007", true, 7, false},
    {"Fit", "fit", true, 0, true},
    {"Zero", "0", false, 0, false},
    {"AboveTheRange", "182", false, 0, false},
    {"ManyDigits", "99999999999999999999999", false, 0, false},
    {"Negative", "-3", false, 0, false},
    {"Plus", "+3", false, 0, false},
    {"Blank", " 3", false, 0, false},
    {"TrailingText", "3x", false, 0, false},
    {"Fraction", "2.5", false, 0, false},
    {"FitInCapitals", "FIT", false, 0, false},
    {"Empty", "", false, 0, false},
};

class ZoomTextTest : public testing::TestWithParam<ZoomTextCase> {};

TEST_P(ZoomTextTest, SetsTheZoomOrLeavesTheSettingsAlone) {
    const ZoomTextCase& c = GetParam();
    // 42 appears in no row, so a refused text that still wrote a Zoom would show.
    core::BuildSettings settings{.UseVesa = false, .Zoom = 42};
    EXPECT_EQ(core::ReadZoomSetting(c.text, settings), c.taken);
    EXPECT_EQ(settings.FitZoom, c.fit);
    // "fit" sets only the flag and leaves the number at 42; the real Zoom can be worked out only
    // once an image's size is known.
    EXPECT_EQ(settings.Zoom, c.taken && !c.fit ? c.zoom : 42);
}

INSTANTIATE_TEST_SUITE_P(Table, ZoomTextTest, testing::ValuesIn(kZoomTextCases), test::CaseName());

// Taking a number must also clear FitZoom, or a later number would be ignored in favour of
// fitting.
TEST(ReadZoomSetting, ANumberAfterFitTakesItsPlace) {
    core::BuildSettings settings;
    ASSERT_TRUE(core::ReadZoomSetting("fit", settings));
    ASSERT_TRUE(core::ReadZoomSetting("4", settings));
    EXPECT_FALSE(settings.FitZoom);
    EXPECT_EQ(settings.Zoom, 4);
}

// ---- The Zoom that fits ------------------------------------------------------------------------

struct FitCase {
    const char* name;
    std::uint16_t width, height;
    int zoom;
};

// The answer is the larger of width / 800 and height / 600, each rounded up, and at least 1. For
// 4096 x 600 that is 5.12, so 6; for 100 x 1201 the height gives just over 2, so 3. An image
// without pixels still gets 1, never 0.
const FitCase kFitCases[] = {
    {"TheScreenItself", 800, 600, 1},
    {"Small", 3, 2, 1},
    {"NoPixels", 0, 0, 1},
    {"OneColumnTooWide", 801, 600, 2},
    {"OneRowTooTall", 800, 601, 2},
    {"TwiceTheScreen", 1600, 1200, 2},
    {"WidthDecides", 4096, 600, 6},
    {"HeightDecides", 100, 1201, 3},
    {"LargestRow", 65535, 1, 82},
    {"LargestSides", 65535, 65535, 110},
};

class FittingZoomTest : public testing::TestWithParam<FitCase> {};

TEST_P(FittingZoomTest, IsTheSmallestThatShowsTheWholeImage) {
    const FitCase& c = GetParam();
    EXPECT_EQ(core::FittingZoom(c.width, c.height), c.zoom);
}

INSTANTIATE_TEST_SUITE_P(Table, FittingZoomTest, testing::ValuesIn(kFitCases), test::CaseName());

// ---- Whole runs --------------------------------------------------------------------------------

// What the screen held when the program left graphics, and the images it was told of.
struct ScreenWatch : pc::ScreenSink {
    explicit ScreenWatch(const pc::Vga& vga) : vga_(vga) {}

    // The view doesn't own its characters, so the text is copied into the event.
    void ImageOpened(std::string_view path) override {
        events.push_back("image " + std::string(path));
    }

    void GraphicsModeSet() override { events.push_back("set"); }

    // Takes the picture while it is still in video memory. If the program never gets here, memory
    // stays empty, which the tests detect by its size.
    void LeavingGraphics() override {
        events.push_back("leaving");
        memory.assign(vga_.memory().begin(), vga_.memory().begin() + kScreenBytes);
        dac = vga_.dac();
    }

    std::vector<std::string> events;
    std::vector<std::uint8_t> memory;
    std::array<pc::Vga::Rgb, 256> dac = {};

private:
    const pc::Vga& vga_;
};

struct RunResult {
    // -1 marks a run that never finished, distinct from the 0 the tests expect.
    int exit_code = -1;
    std::string output;
    std::vector<std::uint8_t> memory;
    std::array<pc::Vga::Rgb, 256> dac = {};
    int zoom = 0;  // the Zoom the run ended with
};

// A picture with detail at every scale and values above any automatic Top.
std::uint16_t Pixel(int x, int y) {
    // Pixel(0, 0) is 65000, and so is any point where 7x + 3y divides by 101. The other values lie
    // between 200 and 5199; Pixel(1, 0) is 237. The product x * y makes rows differ from each
    // other, so painting a wrong row or column changes the picture.
    if ((x * 7 + y * 3) % 101 == 0) return 65000;
    return static_cast<std::uint16_t>((x * 37 + y * 101 + (x * y) % 977) % 5000 + 200);
}

enum class Kind { kRawHeaderLevels, kCompressedAutomatic, kFits, kStandardFits };

// Writes the image of `kind` into `dir` and answers the arguments that show it, by full path:
// the standard reading opens names from the process's own folder.
std::vector<std::string> WriteImage(const test::TempDir& dir, Kind kind, std::uint16_t width,
                                    std::uint16_t height) {
    if (kind == Kind::kFits) {
        return {test::FitsBlocks::ViewerImage(width, height, Pixel).WriteTo(dir, "SKY.fit")};
    }
    if (kind == Kind::kStandardFits) {
        // The builder wants a function of two longs that answers a double, so Pixel is wrapped;
        // each 16-bit value is exact in a double.
        test::FitsImage image{.bitpix = test::kUnsignedShortImage, .axes = {width, height}};
        image.pixel = [](long x, long y) {
            return static_cast<double>(Pixel(static_cast<int>(x), static_cast<int>(y)));
        };
        return {test::WriteFitsImage(dir, "SKY.fits", image)};
    }
    test::CameraFile image;
    if (kind == Kind::kCompressedAutomatic) image.Compressed();
    image.Size(width, height).Levels(300, 2000).Image(width, height, Pixel);
    const std::string path = image.WriteTo(dir, "SKY.CAM");
    // Only this kind passes a second argument; the compressed kind gives the path alone, though
    // its header carries the same levels.
    if (kind == Kind::kRawHeaderLevels) return {path, "."};
    return {path};
}

// Runs the program once on a fresh machine and returns all that the tests compare. The image
// folder is declared first so that it outlives the machine and the driver that read from it.
RunResult RunImage(Kind kind, std::uint16_t width, std::uint16_t height,
                   core::BuildSettings settings) {
    test::TempDir images;
    test::MachineFixture m(WriteImage(images, kind, width, height), "a\n\n");
    host::StandardFitsReading standard(test::Decoder(), nullptr);
    // Attached only for this kind; the other kinds run without the standard reading.
    if (kind == Kind::kStandardFits) m.pc.standard_fits = &standard;
    ScreenWatch watch(m.pc.vga);
    m.pc.vga.screen = &watch;
    core::ProgramDriver driver(m.pc, settings);
    RunResult result;
    result.exit_code = m.pc.dos.Execute([&] { driver.Main(); });
    // The watch was declared after the machine and so is destroyed before it; clearing the pointer
    // keeps the machine from holding a dead sink.
    m.pc.vga.screen = nullptr;
    result.output = m.console.output();
    result.memory = watch.memory;
    result.dac = watch.dac;
    // Read from the driver's own settings, because fitting changes the Zoom there and not in the
    // caller's value.
    result.zoom = driver.settings.Zoom;
    return result;
}

struct FitRunCase {
    const char* name;
    Kind kind;
    std::uint16_t width, height;
    int build_zoom;  // the build's Zoom, which fitting replaces
    int zoom;        // the Zoom that fits
};

// In each row the build's Zoom differs from the one that fits, as the last check of the test
// needs. 1700 x 1300 gives 2.125 and 2.17, both rounded up to 3; 2500 x 90 gives 3.125, so 4.
const FitRunCase kFitRunCases[] = {
    {"RawFitsAtOne", Kind::kRawHeaderLevels, 800, 600, 5, 1},
    {"RawOneColumnTooWide", Kind::kRawHeaderLevels, 801, 200, 1, 2},
    {"CompressedTallerThanTheScreen", Kind::kCompressedAutomatic, 300, 1700, 1, 3},
    {"CompressedLarge", Kind::kCompressedAutomatic, 1700, 1300, 2, 3},
    {"FitsWide", Kind::kFits, 2500, 90, 1, 4},
    {"StandardFitsTall", Kind::kStandardFits, 640, 1300, 1, 3},
};

class FitRunTest : public testing::TestWithParam<FitRunCase> {};

TEST_P(FitRunTest, IsARunWithTheZoomThatFits) {
    const FitRunCase& c = GetParam();
    const auto build_zoom = static_cast<std::uint8_t>(c.build_zoom);
    const auto zoom = static_cast<std::uint8_t>(c.zoom);
    // Three runs on the same image: fitting on, the expected Zoom set by hand, and the build's
    // Zoom with fitting off. The first must equal the second and differ from the third.
    const RunResult fitted =
        RunImage(c.kind, c.width, c.height,
                 {.UseVesa = core::kBuildUseVesa, .Zoom = build_zoom, .FitZoom = true});
    const RunResult fixed =
        RunImage(c.kind, c.width, c.height, {.UseVesa = core::kBuildUseVesa, .Zoom = zoom});
    const RunResult build =
        RunImage(c.kind, c.width, c.height, {.UseVesa = core::kBuildUseVesa, .Zoom = build_zoom});

    EXPECT_EQ(fitted.zoom, c.zoom);
    EXPECT_EQ(fitted.exit_code, 0);
    EXPECT_EQ(fitted.exit_code, fixed.exit_code);
    EXPECT_EQ(fitted.output, fixed.output);
    // Checked before the pictures are compared: two runs that never reached graphics would both
    // have empty memory and count as equal.
    ASSERT_EQ(fitted.memory.size(), kScreenBytes);
    // Compared as a plain truth value, so a failure gives one phrase and not a listing of bytes.
    EXPECT_TRUE(fitted.memory == fixed.memory) << "the pictures differ";
    EXPECT_EQ(fitted.dac, fixed.dac);
    // The choice matters: the build's own Zoom paints another picture.
    EXPECT_FALSE(fitted.memory == build.memory);
}

INSTANTIATE_TEST_SUITE_P(Table, FitRunTest, testing::ValuesIn(kFitRunCases), test::CaseName());

TEST(FitRun, WithNoImageKeepsTheBuildsZoom) {
    // No argument and a name that can't be found both leave the program without a size to fit, so
    // the 7 must survive with FitZoom on.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"MISSING.CAM"}}) {
        test::MachineFixture m(arguments, "\n");
        core::ProgramDriver driver(m.pc,
                                   {.UseVesa = core::kBuildUseVesa, .Zoom = 7, .FitZoom = true});
        EXPECT_EQ(m.pc.dos.Execute([&] { driver.Main(); }), 0);
        EXPECT_EQ(driver.settings.Zoom, 7);
        const std::string report = "Bottom:    0  Range:  255\n";
        // A shorter output would make the unsigned subtraction below wrap, and substr would throw.
        ASSERT_GE(m.console.output().size(), report.size());
        // Only the end is compared, so the prompts before the report may change freely.
        EXPECT_EQ(m.console.output().substr(m.console.output().size() - report.size()), report);
    }
}

TEST(ImageOpened, TellsTheScreenTheFileOpenedBeforeGraphicsIsSet) {
    struct Case {
        std::vector<std::string> arguments;
        const char* file;  // written in the folder
        const char* told;  // what the screen hears; empty: nothing
    };

    // The first row shows that the screen hears the name with the added .fit, not the "SKY" that
    // was typed. The third has a file in the folder, but not the one asked for, so no image event
    // may come.
    for (const Case& c : {Case{{"SKY"}, "SKY.fit", "SKY.fit"},
                          Case{{"sub/SKY.CAM", "."}, "sub/SKY.CAM", "sub/SKY.CAM"},
                          Case{{"NONE.CAM"}, "OTHER.CAM", ""}, Case{{}, "SKY.CAM", ""}}) {
        test::MachineFixture m(c.arguments, "\n");
        std::filesystem::create_directory(m.dir.path() / "sub");
        if (std::string(c.file).ends_with(".fit")) {
            test::FitsBlocks::ViewerImage(4, 3, Pixel).WriteTo(m.dir, c.file);
        } else {
            test::CameraFile image;
            image.Size(4, 3).Image(4, 3, Pixel).WriteTo(m.dir, c.file);
        }
        ScreenWatch watch(m.pc.vga);
        m.pc.vga.screen = &watch;
        EXPECT_EQ(core::RunProgram(m.pc), 0);
        m.pc.vga.screen = nullptr;
        // Graphics is set and left even without an image. When there is one, its event goes in
        // front, which also tests the order.
        std::vector<std::string> expected = {"set", "leaving"};
        if (*c.told != '\0') expected.insert(expected.begin(), std::string("image ") + c.told);
        EXPECT_EQ(watch.events, expected) << c.file;
    }
}

// ---- The binary with GREYVIEW_ZOOM set ---------------------------------------------------------

struct BinaryZoomCase {
    const char* name;
    const char* value;
    int zoom;  // the Zoom the run must paint with; 0: the build's
    bool warned;
    Kind kind = Kind::kCompressedAutomatic;
};

const BinaryZoomCase kBinaryZoomCases[] = {
    {"Number", "5", 5, false},       // in place of the build's
    {"Fit", "fit", 2, false},        // 1000 x 700 pixels need 2
    {"Empty", "", 0, false},         // as unset
    {"Zero", "0", 0, true},          // out of the range
    {"NotANumber", "big", 0, true},  // neither
    {"FitStandardReading", "fit", 2, false, Kind::kStandardFits},
};

class BinaryZoomTest : public testing::TestWithParam<BinaryZoomCase> {};

TEST_P(BinaryZoomTest, PaintsAsARunWithThatZoom) {
    const BinaryZoomCase& c = GetParam();
    const std::uint16_t width = 1000, height = 700;  // fits at Zoom 2
    // 0 in the table stands for the build's Zoom, so those rows hold whatever value the build was
    // made with.
    const int zoom = c.zoom != 0 ? c.zoom : core::kBuildZoom;
    const std::string typed = "x\n\n";

    // The run with that Zoom as its setting, captured as the binary captures.
    test::TempDir images;
    // Both runs get the same files by full path, as the binary works in another folder than the
    // fixture.
    const std::vector<std::string> arguments = WriteImage(images, c.kind, width, height);
    test::MachineFixture m(arguments, typed);
    host::StandardFitsReading standard(test::Decoder(), nullptr);
    const bool standard_reading = c.kind == Kind::kStandardFits;
    if (standard_reading) m.pc.standard_fits = &standard;
    const std::string expected_capture = m.dir / "expected.png";
    host::PngCapture capture(expected_capture, m.pc.vga, m.console);
    m.pc.vga.screen = &capture;
    ASSERT_EQ(core::RunProgram(
                  m.pc, {.UseVesa = core::kBuildUseVesa, .Zoom = static_cast<std::uint8_t>(zoom)}),
              0);
    // Called by hand after the run, before the capture file is read; the fixture's machine is
    // still alive for it.
    capture.ProgramEnding();
    m.pc.vga.screen = nullptr;

    const std::string binary_capture = m.dir / "binary.png";
    // The environment fixes the screen and the reading explicitly, so the outcome doesn't hang on
    // the defaults for these two.
    const auto result = test::RunGreyview(
        arguments, {.stdin_text = typed,
                    .cwd = test::BinaryDir(),
                    .env = {{"GREYVIEW_SCREEN", "none"},
                            {"GREYVIEW_CAPTURE", binary_capture},
                            {"GREYVIEW_ZOOM", c.value},
                            {"GREYVIEW_FITS", standard_reading ? "standard" : "original"}}});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, m.console.output());
    // A value that is set but unusable must give exactly this one line and still end with exit
    // code 0.
    EXPECT_EQ(test::WithoutNotes(result.err),
              c.warned ? "greyview: GREYVIEW_ZOOM=" + std::string(c.value) +
                             " is neither a number from 1 to 181 nor fit; taken as "
                             "unset\n"
                       : "");
    const test::PngFile expected = test::ReadPngFile(expected_capture);
    const test::PngFile painted = test::ReadPngFile(binary_capture);
    ASSERT_EQ(expected.error, "");
    ASSERT_EQ(painted.error, "");
    EXPECT_TRUE(painted.pixels == expected.pixels) << "the pictures differ";
    EXPECT_EQ(painted.palette, expected.palette);
}

INSTANTIATE_TEST_SUITE_P(Table, BinaryZoomTest, testing::ValuesIn(kBinaryZoomCases),
                         test::CaseName());

}  // namespace
