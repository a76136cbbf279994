// What greyview says to a person new to it, beside the faithful run: an installed greyview
// finds its own driver file.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/build_settings.h"
#include "tests/testing/support.h"

namespace {

// An install moved to another prefix after it was made still finds its driver file, from any
// folder, with no GREYVIEW_BGI_DIR: the run is the build's own run with the driver at hand.
// The build's binary, in a folder without the driver, asks for it as ever.
TEST(InstalledDriver, FoundFromTheBinarysPlaceAfterTheInstallIsMoved) {
    GREYVIEW_REQUIRE(test::HaveCommand("cmake"), "cmake");
    test::TempDir prefix;
    const auto installed =
        test::RunProcess({"/bin/sh", "-c", "cmake --install \"$0\" --prefix \"$1\"",
                          test::BinaryDir(), prefix / "first"});
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    std::filesystem::rename(prefix / "first", prefix / "moved");

    test::TempDir elsewhere;  // no driver file here
    const std::string sample = test::SourceDir() + "/samples/starfield.cam";
    const auto run = test::RunProcess(
        {prefix / "moved/bin/greyview", sample},
        {.stdin_text = "\n",
         .cwd = elsewhere.path().string(),
         .env = {{"GREYVIEW_SCREEN", "none"}, {"GREYVIEW_CAPTURE", elsewhere / "installed.png"}}});
    const auto reference =
        test::RunGreyview({sample}, {.stdin_text = "\n",
                                     .cwd = test::BinaryDir(),
                                     .env = {{"GREYVIEW_CAPTURE", elsewhere / "reference.png"}}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, reference.out);
    EXPECT_EQ(run.out, "Bottom: 1124  Range:10176\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(test::ReadFileBytes(elsewhere / "installed.png"),
              test::ReadFileBytes(elsewhere / "reference.png"));

    if (core::kBuildUseVesa) return;  // the VESA back end has no driver file to look for
    const auto build_run =
        test::RunGreyview({sample}, {.stdin_text = "\n", .cwd = elsewhere.path().string()});
    EXPECT_EQ(build_run.out,
              "Graphics error: Device driver file not found (SVGA256.BGI)\n"
              "Enter full path to BGI driver or type <Enter> to quit:\n");
    EXPECT_EQ(build_run.exit_code, 0);
}

}  // namespace
