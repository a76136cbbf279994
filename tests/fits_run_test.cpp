// FITS images through the whole run: recognised before the camera format, automatic levels with
// one argument or two, closed before the palette dialogue, and a file cut short in its data.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/program_driver.h"
#include "host/real_files.h"
#include "pc/machine.h"
#include "tests/testing/fits_file.h"
#include "tests/testing/machine_fixture.h"
#include "tests/testing/support.h"

namespace {

// 10 x 10 pixels as the viewer reads them: 30 of 2 and 70 of 400, whose automatic levels are
// Bottom 4 and Top 400.
std::uint16_t SkyPixel(long y) {
    return y <= 3 ? 2 : 400;
}

constexpr const char* kSkyReport = "Bottom:    4  Range:  396\n";

// The sky written by the standard writer, each value stored so that its big-endian bytes read
// as the viewer's value.
std::string WriteStandardSky(const test::TempDir& dir, std::string_view name) {
    test::FitsImage image{.bitpix = 16, .axes = {10, 10}, .keys = {{"EXPTIME", 60}}};
    image.pixel = [](long, long y) { return test::FitsValueForViewer(SkyPixel(y)); };
    return test::WriteFitsImage(dir, name, image);
}

// The sky as hand-made blocks.
test::FitsBlocks HandMadeSky() {
    return test::FitsBlocks::ViewerImage(10, 10, [](int, int y) { return SkyPixel(y); });
}

TEST(FitsRun, OneArgumentGivesAutomaticLevels) {
    GREYVIEW_REQUIRE(test::kHaveCfitsio, "libcfitsio-dev");
    test::TempDir dir;
    const std::string path = WriteStandardSky(dir, "sky.fit");
    const auto result = test::RunGreyview({path}, {.stdin_text = "\n", .cwd = test::BinaryDir()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, kSkyReport);
    EXPECT_EQ(result.err, "");
}

TEST(FitsRun, TwoArgumentsStillGiveAutomaticLevels) {
    GREYVIEW_REQUIRE(test::kHaveCfitsio, "libcfitsio-dev");
    test::TempDir dir;
    const std::string path = WriteStandardSky(dir, "sky.FTS");
    const auto result = test::RunGreyview({path, test::BinaryDir()},
                                          {.stdin_text = "x\n\n", .cwd = test::BinaryDir()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, kSkyReport);
}

TEST(FitsRun, NameWithoutAPointOpensItsFitFile) {
    // Run in the image's folder, with the driver's folder as argument 2.
    test::TempDir dir;
    HandMadeSky().WriteTo(dir, "sky.fit");
    const auto result = test::RunGreyview({"sky", test::BinaryDir()},
                                          {.stdin_text = "\n", .cwd = dir.path().string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, kSkyReport);
}

TEST(FitsRun, RefusedHeaderGoesOnToTheCameraReader) {
    // Three axes: not an image this viewer shows as FITS. The name without a point then goes
    // to the camera reader, which finds no file of that name.
    test::TempDir dir;
    test::FitsBlocks cube;
    cube.Key("SIMPLE", "T").Key("BITPIX", 16).Key("NAXIS", 3).Key("NAXIS1", 10).Key("NAXIS2", 10);
    cube.Key("NAXIS3", 1).End();
    cube.WriteTo(dir, "cube.fit");
    const auto result = test::RunGreyview({"cube", test::BinaryDir()},
                                          {.stdin_text = "\n", .cwd = dir.path().string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out,
              "\nThere is no file >>cube<<. Spell the name correctly, please.\n"
              "Bottom:    0  Range:  255\n");
}

TEST(FitsRun, FileCutInItsDataEndsWithRunTimeError100) {
    test::TempDir dir;
    const std::string path = HandMadeSky().CutTo(2880 + 6 * 20 + 7).WriteTo(dir, "cut.fit");
    const std::string capture = dir / "screen.png";
    const auto result = test::RunGreyview(
        {path},
        {.stdin_text = "\n", .cwd = test::BinaryDir(), .env = {{"GREYVIEW_CAPTURE", capture}}});
    EXPECT_EQ(result.exit_code, 100);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Runtime error 100 at ReadFitsRow.\n");

    // The run error came while painting: the exit hook left graphics, and the screen was captured.
    EXPECT_TRUE(std::filesystem::exists(capture));
}

// ---- In-process: the run's own state.

TEST(FitsRun, FileCutInItsDataDeliversTheRowsBeforeAndLeavesTextMode) {
    // Rows of 20 bytes: the file ends 7 bytes into row 7.
    test::MachineFixture m({"cut"}, "\n");
    HandMadeSky().CutTo(2880 + 6 * 20 + 7).WriteTo(m.dir, "cut.fit");
    core::ProgramDriver driver(m.pc, {.UseVesa = false, .Zoom = 1});
    EXPECT_EQ(m.pc.dos.Execute([&] { driver.Main(); }), 100);
    EXPECT_EQ(m.console.error(), "Runtime error 100 at ReadFitsRow.\n");
    EXPECT_EQ(m.console.output(), "");
    EXPECT_EQ(driver.run.CurrentRow, 7);  // rows 1 to 6 were delivered
    EXPECT_FALSE(m.pc.vga.graphics());
    EXPECT_FALSE(m.pc.graph.active());
}

// The descriptors of this process that lead to `path`.
int OpenDescriptorsOf(const std::string& path) {
    int count = 0;
    std::error_code error;
    const auto target = std::filesystem::canonical(path, error);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path(), ignored) == target) ++count;
    }
    return count;
}

// A console over fixed text that calls `on_first_read` when the program first waits for a line.
class WatchedConsole : public pc::dos::Console {
public:
    WatchedConsole(std::string input, std::function<void()> on_first_read)
        : lines_(std::move(input)), on_first_read_(std::move(on_first_read)) {}

    ReadResult ReadLine(std::string& line) override {
        if (on_first_read_) std::exchange(on_first_read_, nullptr)();
        return lines_.ReadLine(line);
    }

    bool Write(std::string_view text) override { return lines_.Write(text); }

    void WriteError(std::string_view text) override { lines_.WriteError(text); }

    pc::dos::StringConsole& lines() { return lines_; }

private:
    pc::dos::StringConsole lines_;
    std::function<void()> on_first_read_;
};

TEST(FitsRun, FileIsClosedBeforeThePaletteDialogue) {
    test::TempDir dir;
    dir.Write("SVGA256.BGI", test::ReadFileBytes(test::DriverFilePath()));
    const std::string path = HandMadeSky().WriteTo(dir, "sky.fit");
    {
        std::ifstream held(path);  // the check sees a descriptor that is open
        ASSERT_EQ(OpenDescriptorsOf(path), 1);
    }
    ASSERT_EQ(OpenDescriptorsOf(path), 0);

    host::RealFiles files(dir.path().string());
    core::ProgramDriver* driver = nullptr;
    bool checked = false;
    WatchedConsole console("\n", [&] {
        checked = true;
        EXPECT_TRUE(driver->run.FitsMode);
        EXPECT_FALSE(driver->fits.state.FitsOpen);
        EXPECT_FALSE(driver->fits.state.FitsFile.IsOpen());
        EXPECT_EQ(OpenDescriptorsOf(path), 0);
    });
    pc::Machine pc(files, console, {"sky"});
    core::ProgramDriver run(pc, {.UseVesa = false, .Zoom = 1});
    driver = &run;

    EXPECT_EQ(pc.dos.Execute([&] { run.Main(); }), 0);
    EXPECT_TRUE(checked);
    EXPECT_EQ(console.lines().output(), kSkyReport);
}

}  // namespace
