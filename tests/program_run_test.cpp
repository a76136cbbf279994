// The whole program through the real binary: the dialogue, the report, the exit codes and the
// console's failure modes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/build_settings.h"
#include "tests/testing/camera_file.h"
#include "tests/testing/support.h"

namespace {

// Runs the greyview binary as a child process with chosen arguments, input, folder and
// environment, then compares its exit code and output. This report shows the levels as they stand
// when no image has set them, so the tests also use it as the sign that nothing was loaded. The
// tests that load an image need the driver file, which is why they run in the binary's folder or
// name it.
constexpr const char* kInitialReport = "Bottom:    0  Range:  255\n";

TEST(ProgramRun, NoArgumentReadsLinesUntilAnEmptyOneThenReports) {
    const auto result =
        test::RunGreyview({}, {.stdin_text = "x\n   \n\nnot read\n", .cwd = test::BinaryDir()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, kInitialReport);
}

TEST(ProgramRun, EndOfInputEndsTheDialogueLikeAnEmptyLine) {
    // No input at all, a last line without its line end, and a DOS line end with nothing after it.
    for (const char* input : {"", "one\ntwo", "one\r\n"}) {
        const auto result = test::RunGreyview({}, {.stdin_text = input, .cwd = test::BinaryDir()});
        EXPECT_EQ(result.exit_code, 0) << input;
        EXPECT_EQ(result.out, kInitialReport) << input;
    }
}

// GREYVIEW_BGI_DIR names a folder for the driver file, so that one argument (automatic levels)
// works from any folder; unset, the driver file is looked for in the current directory alone.
TEST(ProgramRun, DriverFolderFromTheEnvironmentIsSearchedLast) {
    const std::vector<std::string> sample = {test::SourceDir() + "/samples/starfield.cam"};
    const auto beside = test::RunGreyview(sample, {.stdin_text = "\n", .cwd = test::BinaryDir()});
    ASSERT_EQ(beside.exit_code, 0) << beside.err;
    // If the sample had not loaded, the comparison with the second run below would prove nothing.
    ASSERT_NE(beside.out, kInitialReport);

    test::TempDir elsewhere;
    const auto found =
        test::RunGreyview(sample, {.stdin_text = "\n",
                                   .cwd = elsewhere.path().string(),
                                   .env = {{"GREYVIEW_BGI_DIR", test::BinaryDir()}}});
    EXPECT_EQ(found.exit_code, 0) << found.err;
    EXPECT_EQ(found.out, beside.out);
    EXPECT_EQ(found.err, "");

    if (core::kBuildUseVesa) return;  // the VESA back end has no driver file to look for
    // The variable is removed outright, so that a value set around the tests cannot help find the
    // driver. The single empty line then answers the driver prompt, and the run ends with code 0
    // but without a levels report.
    const auto unset = test::RunGreyview(
        sample,
        {.stdin_text = "\n", .cwd = elsewhere.path().string(), .unset_env = {"GREYVIEW_BGI_DIR"}});
    EXPECT_EQ(unset.exit_code, 0) << unset.err;
    EXPECT_EQ(unset.out,
              "Graphics error: Device driver file not found (SVGA256.BGI)\n"
              "Enter full path to BGI driver or type <Enter> to quit:\n");
}

TEST(CommandLine, HelpOrVersionAloneIsPrintedOnStandardOutput) {
    const auto help = test::RunGreyview({"--help"}, {.cwd = "/"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.err, "");
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // text begins with the usage line.
    EXPECT_EQ(help.out.rfind("Usage: greyview [IMAGE [DRIVER_FOLDER]]\n", 0), 0u) << help.out;
    for (const char* name : {"GREYVIEW_SCREEN", "GREYVIEW_CAPTURE", "GREYVIEW_BGI_DIR",
                             "GREYVIEW_FITS", "GREYVIEW_ZOOM", "man greyview"}) {
        EXPECT_NE(help.out.find(name), std::string::npos) << name;
    }

    const auto version = test::RunGreyview({"--version"}, {.cwd = "/"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out, "greyview " GREYVIEW_VERSION "\n");

    // The device refuses each write for lack of space; help that could not be printed must not end
    // with code 0.
    const auto full = test::RunGreyview({"--help"}, {.stdout_path = "/dev/full", .cwd = "/"});
    EXPECT_EQ(full.exit_code, 101);
    EXPECT_EQ(full.err, "greyview: standard output: No space left on device\n");
}

// With anything beside them, or spelt as a path, they are image names like any other.
TEST(CommandLine, EveryOtherArgumentIsAName) {
    test::TempDir dir;
    // Levels of 1050 and 300 are reported as 1000 and 300. These differ from the initial report,
    // so seeing them proves that the file called --help was opened.
    test::CameraFile().Size(2, 1).Levels(1050, 300).Row({1000, 1300}).WriteTo(dir, "--help");
    const std::string header_levels = "Bottom: 1000  Range:  300\n";

    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    };

    // The second argument names the driver's folder, as the temporary one has no driver file; it
    // also means that --help and --version no longer stand alone. A missing image is reported, yet
    // the run still ends with code 0.
    const Case cases[] = {
        {{"./--help", test::BinaryDir()}, header_levels},
        {{"--help", test::BinaryDir()}, header_levels},
        {{"--version", test::BinaryDir()},
         "\nThere is no file >>--version<<. Spell the name correctly, please.\n" +
             std::string(kInitialReport)},
    };
    for (const Case& c : cases) {
        const auto result =
            test::RunGreyview(c.arguments, {.stdin_text = "\n", .cwd = dir.path().string()});
        EXPECT_EQ(result.exit_code, 0) << c.arguments[0] << result.err;
        EXPECT_EQ(result.out, c.out) << c.arguments[0];
    }
}

}  // namespace
