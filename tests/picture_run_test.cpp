// Whole runs that show a picture: the bundled samples through the real binary, the start and
// end of each display back end, and the ramp switches of the dialogue.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/program_driver.h"
#include "display/grey_palettes.h"
#include "pc/screen_sink.h"
#include "tests/testing/camera_file.h"
#include "tests/testing/machine_fixture.h"
#include "tests/testing/support.h"

namespace {

const char* const kSamples[] = {"starfield.cam", "nebula.cam", "galaxy.fit"};

TEST(Samples, AreWhatTheirMakerMakes) {
    test::TempDir dir;
    const auto made = test::RunProcess({GREYVIEW_MAKE_SAMPLES, dir.path().string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    for (const char* name : kSamples) {
        const std::string committed = test::SourceDir() + "/samples/" + name;
        const auto bytes = test::ReadFileBytes(dir / name);
        EXPECT_EQ(bytes, test::ReadFileBytes(committed)) << name;
        EXPECT_LE(bytes.size(), 1000000u) << name;
    }
}

// The colour table as a ramp leaves it.
std::array<pc::Vga::Rgb, 256> Ramp(bool scaled) {
    std::array<pc::Vga::Rgb, 256> ramp = {};
    for (int i = 0; i < 256; ++i) {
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
    image.Image(40, 30, [](int x, int y) { return static_cast<std::uint16_t>(x * 5 + y); });
    return image;
}

TEST(VesaRun, StartsWithTheFullRampAndReportsAfterTextMode3) {
    test::MachineFixture m({"SKY.CAM", "."}, "\n");
    SmallImage().WriteTo(m.dir, "SKY.CAM");
    LeavingWatch watch(m.console);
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
    EXPECT_EQ(driver.palettes.state.GreyRampState, 1);

    EXPECT_EQ(watch.times, 1);
    EXPECT_EQ(watch.output_then, "");
    EXPECT_EQ(m.console.output(), "Bottom:    0  Range:  255\n");
    EXPECT_FALSE(m.pc.vga.graphics());
    EXPECT_EQ(test::ScreenByte(m.pc, 39, 29), 230);  // image pixel (40, 30), counted from 1
}

TEST(VesaRun, WithoutTheModeSaysSoAndEndsWithExitCode0) {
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
    const auto result =
        test::RunProcess({"/bin/bash", test::SourceDir() + "/tools/run_sample.sh",
                          test::BinaryDir(), "samples/starfield.cam"},
                         {.stdin_text = "\n",
                          .env = {{"GREYVIEW_SCREEN", "none"}},
                          .unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "GREYVIEW_CAPTURE"}});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_THAT(result.out, testing::MatchesRegex("Bottom:[ 0-9]{5}  Range:[ 0-9]{5}\n"));
    const std::string written = test::BinaryDir() + "/greyview-run.png";
    EXPECT_THAT(result.err, testing::HasSubstr("the screen goes to " + written));
}

TEST(Install, PutsTheBinaryTheDriverFileAndTheManPageInTheirPlaces) {
    GREYVIEW_REQUIRE(test::HaveCommand("cmake"), "cmake");
    test::TempDir prefix;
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
}

}  // namespace
