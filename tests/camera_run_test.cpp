// Camera image files through the real binary: automatic and header levels, the missing-file
// message, long names, and a read-only image opened by an unprivileged user.
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/testing/camera_file.h"
#include "tests/testing/case_name.h"
#include "tests/testing/support.h"

namespace {

// 10 x 10: 30 pixels of 2 and 70 of 400, whose automatic levels are Bottom 4 and Top 400; the
// header's levels are Bottom 65000 and Top 464 (65000 + 1000, modulo 65536).
test::CameraFile SkyImage(bool compressed) {
    test::CameraFile image;
    if (compressed) image.Compressed();
    image.Size(10, 10).Levels(65050, 1000);
    // Rows count from 1 here: y <= 3 covers three rows of ten, the 30 dark pixels. The Background
    // of 65050 given above is above 50, so the reader lowers it to the 65000 that the header
    // report shows.
    image.Image(10, 10, [](int, int y) { return std::uint16_t(y <= 3 ? 2 : 400); });
    return image;
}

// The range is Top less Bottom: 400 - 4 = 396.
constexpr const char* kAutomaticReport = "Bottom:    4  Range:  396\n";
constexpr const char* kHeaderReport = "Bottom:65000  Range: 1000\n";

// The parameter is true for compressed rows. Both formats hold the same pixels, so each test
// expects one report for the two.
class CameraRunTest : public testing::TestWithParam<bool> {};

TEST_P(CameraRunTest, OneArgumentGivesAutomaticLevels) {
    test::TempDir dir;
    const std::string path = SkyImage(GetParam()).WriteTo(dir, "sky.cam");
    const auto result = test::RunGreyview({path}, {.stdin_text = "\n", .cwd = test::BinaryDir()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, kAutomaticReport);
}

TEST_P(CameraRunTest, TwoArgumentsGiveTheHeaderLevels) {
    test::TempDir dir;
    const std::string path = SkyImage(GetParam()).WriteTo(dir, "sky.cam");
    // The image is the same as in the test before; just the presence of a second argument switches
    // the run from automatic levels to those of the header.
    const auto result = test::RunGreyview({path, test::BinaryDir()},
                                          {.stdin_text = "\n", .cwd = test::BinaryDir()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, kHeaderReport);
}

TEST_P(CameraRunTest, LongNameIsUsedWhole) {
    test::TempDir dir;
    // A file name of 204 characters, under the 255 bytes that common Linux file systems allow,
    // with the folder's path still to come in front of it.
    const std::string path = SkyImage(GetParam()).WriteTo(dir, std::string(200, 'n') + ".cam");
    const auto result = test::RunGreyview({path}, {.stdin_text = "\n", .cwd = test::BinaryDir()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, kAutomaticReport);
}

TEST_P(CameraRunTest, ReadOnlyImageIsShownToAnUnprivilegedUser) {
    // Root may write anything, so the run switches to the unprivileged user "nobody" (65534)
    // in a folder that user can read; the binary and its driver file are copied there.
    const bool as_root = ::geteuid() == 0;
    // setpriv is needed just to give up root, so a run by an ordinary user does not depend on it.
    if (as_root) GREYVIEW_REQUIRE(test::HaveCommand("setpriv"), "setpriv");
    test::TempDir dir;
    namespace fs = std::filesystem;
    const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    // User 65534 comes under "others" and needs read and execute permission to enter the folder.
    // The owner keeps write permission because the files below are still to be created in it.
    fs::permissions(dir.path(), readable);
    const std::string binary = dir / "greyview";
    fs::copy_file(test::BinaryPath(), binary);
    fs::permissions(binary, readable);
    const fs::path driver = fs::path(test::BinaryDir()) / "SVGA256.BGI";
    // The driver is optional: without it the binary is run alone.
    if (fs::exists(driver)) {
        fs::copy_file(driver, dir.path() / "SVGA256.BGI");
        fs::permissions(dir.path() / "SVGA256.BGI",
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    const auto bytes = SkyImage(GetParam()).Bytes();
    const std::string path = dir.Write("sky.cam", bytes);
    // Set after the file is written, and without write permission for the owner either. When the
    // test is not run as root, its own user owns the file and must meet the same refusal.
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    std::vector<std::string> argv;
    if (as_root) {
        // Clearing the supplementary groups matters as much as the two ids, since the process
        // would otherwise keep the group rights of root.
        argv = {"/usr/bin/env", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    // Follows the setpriv words when root, and is otherwise the first word of the command itself.
    argv.push_back(binary);
    argv.push_back(path);
    const auto result = test::RunProcess(
        argv,
        {.stdin_text = "\n", .cwd = dir.path().string(), .env = {{"GREYVIEW_SCREEN", "none"}}});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, kAutomaticReport);
    // The image must come through the run byte for byte unchanged.
    EXPECT_EQ(test::ReadFileBytes(path), bytes);
}

INSTANTIATE_TEST_SUITE_P(Rows, CameraRunTest, testing::Values(false, true),
                         test::RawOrCompressedName());

TEST(CameraRun, MissingFileIsReportedAndTheRunGoesOn) {
    test::TempDir dir;
    const std::string path = dir / "abc.img";
    const auto result = test::RunGreyview({path}, {.stdin_text = "\n", .cwd = test::BinaryDir()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // After the message the run goes on with the initial Background 0 and Range 255, as no header
    // has replaced them.
    EXPECT_EQ(result.out, "\nThere is no file >>" + path +
                              "<<. Spell the name correctly, please.\n"
                              "Bottom:    0  Range:  255\n");
}

TEST(CameraRun, FileEndingEarlyIsNoError) {
    // The header announces 65535 x 65535 pixels; three rows are there.
    test::TempDir dir;
    test::CameraFile image;
    // The pixel values repeat from 0 to 1999 along each row. The reported levels reach 496 + 1500
    // = 1996, near the top of the values present, so they come from the three rows that exist and
    // not from the announced size.
    image.Size(65535, 65535).Image(65535, 3, [](int x, int) { return std::uint16_t(x % 2000); });
    const std::string path = image.WriteTo(dir, "short.cam");
    const auto result = test::RunGreyview({path}, {.stdin_text = "\n", .cwd = test::BinaryDir()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "Bottom:  496  Range: 1500\n");
}

}  // namespace
