// What the program does when the window it is asked for cannot be had (GREYVIEW_SCREEN and
// GREYVIEW_CAPTURE are read with the other settings, tests/settings_test.cpp).
#include "host/screen_setup.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pc/dos/console.h"
#include "tests/testing/case_name.h"
#include "tests/testing/png_file.h"
#include "tests/testing/support.h"

namespace {

constexpr const char* kInitialReport = "Bottom:    0  Range:  255\n";

// A display that no X server holds: a server claims display N by its lock file /tmp/.XN-lock
// and listens on /tmp/.X11-unix/XN, and neither is there.
std::string FreeDisplay() {
    for (int n = 7919;; ++n) {
        const std::string number = std::to_string(n);
        if (!std::filesystem::exists("/tmp/.X" + number + "-lock") &&
            !std::filesystem::exists("/tmp/.X11-unix/X" + number)) {
            return ":" + number;
        }
    }
}

// The binary on a display that cannot be reached: SDL's X11 driver and no server behind the
// display's name.
test::ProcessResult RunWithoutADisplay(std::map<std::string, std::string> env) {
    env["SDL_VIDEODRIVER"] = "x11";
    env["DISPLAY"] = FreeDisplay();
    return test::RunProcess({test::BinaryPath()},
                            {.stdin_text = "\n",
                             .cwd = test::BinaryDir(),
                             .env = env,
                             .unset_env = {"GREYVIEW_SCREEN", "WAYLAND_DISPLAY"}});
}

TEST(ScreenSetupRun, WindowThatCannotOpenIsAWarningAndTheCaptureStillComes) {
    test::TempDir dir;
    const auto result =
        RunWithoutADisplay({{"GREYVIEW_SCREEN", "window"}, {"GREYVIEW_CAPTURE", dir / "run.png"}});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, kInitialReport);
    EXPECT_EQ(result.err.rfind("greyview: no window: ", 0), 0u) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
    const test::PngFile capture = test::ReadPngFile(dir / "run.png");
    ASSERT_EQ(capture.error, "");
    EXPECT_EQ(capture.At(300, 300), 300 % 256);
}

// Whenever a window is wanted (asked for, or the variable unset and a display named) and cannot
// be had, one line says why and that the run goes on; nothing from the video system shows.
struct NoWindowCase {
    const char* name;
    std::map<std::string, std::string> env;
    bool binary_alone;  // a copy of the binary in a folder without the window module
    const char* why;    // part of the line
};

void PrintTo(const NoWindowCase& c, std::ostream* os) {
    *os << c.name;
}

const NoWindowCase kNoWindowCases[] = {
    {"UnsetOnAnUnreachableDisplay", {}, false, "the display cannot be reached"},
    {"OnlySdlsOffScreenDriver",
     {{"GREYVIEW_SCREEN", "window"}, {"SDL_VIDEODRIVER", "offscreen"}},
     false,
     "the video driver would be offscreen"},
    {"UnsetWithoutTheWindowModule", {}, true, "no window module greyview-window.so"},
    {"AskedForWithoutTheWindowModule", {{"GREYVIEW_SCREEN", "window"}}, true, "no window module"},
};

class NoWindowTest : public testing::TestWithParam<NoWindowCase> {};

TEST_P(NoWindowTest, IsOneLineAndTheRunGoesOn) {
    test::TempDir dir;
    std::string binary = test::BinaryPath();
    if (GetParam().binary_alone) {
        binary = dir / "greyview";
        std::filesystem::copy_file(test::BinaryPath(), binary);
        std::filesystem::permissions(binary, std::filesystem::perms::owner_exec,
                                     std::filesystem::perm_options::add);
    }
    std::map<std::string, std::string> env = GetParam().env;
    env["DISPLAY"] = FreeDisplay();
    std::vector<std::string> unset = {"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"};
    if (env.count("GREYVIEW_SCREEN") == 0) unset.push_back("GREYVIEW_SCREEN");
    const auto result = test::RunProcess(
        {binary}, {.stdin_text = "\n", .cwd = test::BinaryDir(), .env = env, .unset_env = unset});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, kInitialReport);
    EXPECT_EQ(result.err.rfind("greyview: no window: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(GetParam().why), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("; the run goes on without one\n"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
}

INSTANTIATE_TEST_SUITE_P(Table, NoWindowTest, testing::ValuesIn(kNoWindowCases), test::CaseName());

TEST(ScreenSetupRun, UnsetScreenWithNoDisplayAtAllDoesNotTryAWindow) {
    const auto result = test::RunProcess(
        {test::BinaryPath()}, {.stdin_text = "\n",
                               .cwd = test::BinaryDir(),
                               .unset_env = {"GREYVIEW_SCREEN", "DISPLAY", "WAYLAND_DISPLAY",
                                             "XDG_RUNTIME_DIR", "SDL_VIDEODRIVER"}});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, kInitialReport);
    EXPECT_EQ(result.err, "");
}

}  // namespace
