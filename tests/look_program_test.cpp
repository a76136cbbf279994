// greyview-look without a window, the real binary end to end: single pictures, batches and
// thumbnails, their pixels against values worked out here, the output's safety, the reading
// chosen per file, bad input, exit codes and a stop signal.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <png.h>

#include "tests/testing/camera_file.h"
#include "tests/testing/child_process.h"
#include "tests/testing/fits_file.h"
#include "tests/testing/png_file.h"
#include "tests/testing/support.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// Runs the greyview-look binary as a child process and judges it by what a caller can observe:
// exit status, both output streams and the files it leaves. Each test builds its input in a
// temporary folder of its own, so tests share no state. The call helper puts the binary's path in
// front of the arguments and passes the process options on, then answers the collected result.
// Tests decode the written PNG and compare sizes and samples with values worked out by hand. The
// signal test starts the process itself, because it has to act while the program still runs.
test::ProcessResult RunLook(const std::vector<std::string>& arguments,
                            const test::ProcessOptions& options = {}) {
    std::vector<std::string> argv = {GREYVIEW_LOOK_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test::RunProcess(argv, options);
}

// A camera file of 4 x 2 pixels, Background 100 (lowered by 50 when read: 50) and Range 400.
std::string SmallCamera(const test::TempDir& dir, const std::string& name = "small.cam") {
    test::CameraFile file;
    // Eight values that reach both ends of the limits used below: 0 and 1000 are the ends of
    // 0,1000, while 0, 500, 750 and 1000 lie outside the header's 50 to 450 and must be clamped.
    // Changing a value changes the expected pixels of two tests.
    file.Size(4, 2).Levels(100, 400).Row({0, 250, 500, 1000}).Row({1000, 750, 100, 50});
    return file.WriteTo(dir, name);
}

TEST(LookPng, PixelsAreTheValuesBetweenTheLimits) {
    test::TempDir dir;
    const std::string image = SmallCamera(dir);
    const auto result = RunLook({"--png", dir / "out.png", "--limits", "0,1000", image});
    // An assertion rather than an expectation: after a failed run there is no picture to read, and
    // the program's own message is the useful output.
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const test::PngFile png = test::ReadPngFile(dir / "out.png");
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.width, 4u);
    EXPECT_EQ(png.height, 2u);
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_GRAY);
    // round(v / 1000 * 255), the camera file's first row at the top.
    EXPECT_EQ(png.pixels, (std::vector<std::uint8_t>{0, 64, 128, 255, 255, 191, 26, 13}));
}

TEST(LookPng, HeaderLimitsInvertedAndSixteenBits) {
    test::TempDir dir;
    const std::string image = SmallCamera(dir);
    // Header levels 50 to 450, inverted: 65535 * (1 - (v - 50) / 400), held to 0 and 65535
    // (32767.5 for 250 comes out as the table's step below).
    const auto result = RunLook(
        {"--png", dir / "out.png", "--limits", "header", "--invert", "--bits", "16", image});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const test::PngFile png = test::ReadPngFile(dir / "out.png");
    EXPECT_EQ(png.bit_depth, 16);
    // 0 lies below the lower level and is held to 65535 by the inversion; 500, 750 and 1000 lie
    // above 450 and become 0. For 100 the sum is 65535 * (1 - 50 / 400) = 57343.1, so 57343.
    EXPECT_EQ(png.samples16, (std::vector<std::uint16_t>{65535, 32767, 0, 0, 0, 0, 57343, 65535}));
}

TEST(LookPng, ShrinkingAveragesTheCoveredPixels) {
    // 8 x 4 pixels fit inside 2 x 2: 2 x 1 pixels of the 4 x 4 block means.
    test::TempDir dir;
    test::CameraFile file;
    // The callback counts x from 1, so columns 1 to 4 hold 100 and 5 to 8 hold 900, and the edge
    // falls exactly between the two blocks. With x <= 5 the right block would average 700 and no
    // longer give 230.
    file.Size(8, 4).Image(
        8, 4, [](int x, int) { return static_cast<std::uint16_t>(x <= 4 ? 100 : 900); });
    const std::string image = file.WriteTo(dir, "blocks.cam");
    const auto result =
        RunLook({"--png", dir / "out.png", "--size", "2x2", "--limits", "0,1000", image});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const test::PngFile png = test::ReadPngFile(dir / "out.png");
    EXPECT_EQ(png.width, 2u);
    EXPECT_EQ(png.height, 1u);
    // 25.5 and 229.5 before rounding; both ties go up.
    EXPECT_EQ(png.pixels, (std::vector<std::uint8_t>{26, 230}));  // 100 and 900 of 1000
}

TEST(LookPng, NeverReplacesWithoutForceNorWritesOverOtherFiles) {
    test::TempDir dir;
    const std::string image = SmallCamera(dir);
    const std::string out = dir.Write("out.png", "keep me");
    auto result = RunLook({"--png", out, image});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, HasSubstr("it exists (--force replaces it)"));
    // Seven bytes is the length of "keep me": the refused run neither truncated nor replaced the
    // file.
    EXPECT_EQ(test::ReadFileBytes(out).size(), 7u);
    result = RunLook({"--png", out, "--force", image});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(test::ReadPngFile(out).width, 4u);

    // A FIFO without a reader would block a plain open for writing, so the program has to
    // recognise the file's type and refuse, even with --force.
    ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
    result = RunLook({"--png", dir / "fifo.png", "--force", image});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, HasSubstr("FIFO"));
    // The link has a harmless name but leads to a device, so the refusal has to follow from what
    // the link points to. The link itself must survive, as the list of names below checks.
    fs::create_symlink("/dev/null", dir / "null.png");
    result = RunLook({"--png", dir / "null.png", "--force", image});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, HasSubstr("device"));
    // Nothing else was left in the folder: no temporary file.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"fifo.png", "null.png", "out.png", "small.cam"}));
}

TEST(LookBatch, ThumbnailsFitInsideAndBadImagesAreSkipped) {
    test::TempDir dir;
    test::CameraFile wide;
    wide.Size(300, 100).Image(300, 100,
                              [](int x, int y) { return static_cast<std::uint16_t>(x * y); });
    const std::string a = wide.WriteTo(dir, "wide.cam");
    const std::string b = test::FitsBlocks::ViewerImage(60, 90, [](int x, int y) {
                              return static_cast<std::uint16_t>(300 + x + y);
                          }).WriteTo(dir, "tall.fit");
    // Text that is neither FITS nor a camera header with a size is no image of 1 x 1.
    const std::string text = dir.Write("notes.txt", "hello\n");
    // Neither thumbs nor new exists yet, so the program has to create both levels.
    const std::string folder = dir / "thumbs/new";
    // Five inputs, of which the missing file, the folder and the text file fail. They stand
    // between and after the good ones, so both pictures appear only if a failure doesn't end the
    // batch; the exit status is still 1.
    const auto result = RunLook({"--png", "-o", folder, "--size", "64x64", "-j", "2", a,
                                 dir / "missing.cam", b, dir.path().string(), text});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err,
                HasSubstr("greyview-look: " + (dir / "missing.cam") + ": no such file\n"));
    EXPECT_THAT(result.err, HasSubstr(": is a directory\n"));
    EXPECT_THAT(result.err, HasSubstr("greyview-look: " + text +
                                      ": neither a FITS file nor a camera image file (no Width "
                                      "and Height in its header)\n"));
    EXPECT_THAT(result.err, HasSubstr("greyview-look: 2 written, 3 failed\n"));
    const test::PngFile wide_png = test::ReadPngFile(folder + "/wide.png");
    EXPECT_EQ(wide_png.width, 64u);
    EXPECT_EQ(wide_png.height, 21u);  // 100 * 64 / 300, rounded
    const test::PngFile tall_png = test::ReadPngFile(folder + "/tall.png");
    // 60 * 64 / 90 = 42.67, rounded to 43; here the height is the side that reaches the limit.
    EXPECT_EQ(tall_png.width, 43u);
    EXPECT_EQ(tall_png.height, 64u);

    // Again: the pictures exist, so every image fails unless forced.
    const auto again = RunLook({"--png", "-o", folder, a, b});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_THAT(again.err, HasSubstr("0 written, 2 failed"));
    EXPECT_EQ(RunLook({"--png", "-o", folder, "--force", a, b}).exit_code, 0);
}

// The picture's name comes from the input's file name without its folder, so both inputs lead to
// out/sky.png. The message names the first image as the one that holds the name.
TEST(LookBatch, TwoImagesOfOnePictureNameFailTheSecond) {
    test::TempDir dir;
    fs::create_directory(dir.path() / "one");
    fs::create_directory(dir.path() / "two");
    const std::string a = SmallCamera(dir, "one/sky.cam");
    const std::string b = SmallCamera(dir, "two/sky.cam");
    const auto result = RunLook({"--png", "-o", dir / "out", a, b});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, HasSubstr("the same picture " + (dir / "out") + "/sky.png as " + a));
}

TEST(LookBatch, AStopSignalEndsTheRunWithItsNumber) {
    test::TempDir dir;
    test::CameraFile file;
    file.Size(600, 400).Image(600, 400,
                              [](int x, int y) { return static_cast<std::uint16_t>(x ^ y); });
    const std::string image = file.WriteTo(dir, "sky.cam");
    std::vector<std::string> argv = {GREYVIEW_LOOK_BINARY, "--png", "-o", dir / "out", "-j", "1"};
    // Three thousand links to one image make a long queue for the single worker without writing
    // the pixels again. Each link needs its own name, since two images of one picture name would
    // fail.
    for (int i = 0; i < 3000; ++i) {
        const std::string link = dir / ("sky" + std::to_string(i) + ".cam");
        fs::create_symlink(image, link);
        argv.push_back(link);
    }
    test::ChildProcess child(argv);
    ASSERT_TRUE(child.started());
    // Gives the program time to start and get to work before the signal. The queue must outlast
    // this pause: a batch that had already finished would give its ordinary exit status instead.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    child.Signal(SIGTERM);
    ASSERT_TRUE(child.Wait(std::chrono::seconds(20)));
    // The shell's convention for a process ended by a signal: 128 + 15 = 143.
    EXPECT_EQ(child.exit_code(), 128 + SIGTERM);
    EXPECT_THAT(child.err(), HasSubstr("stopped by signal 15"));
}

TEST(LookThumbnail, FitsTheLongSideAndReplacesWhatStandsThere) {
    test::TempDir dir;
    test::CameraFile file;
    file.Size(500, 200).Image(500, 200, [](int x, int) { return static_cast<std::uint16_t>(x); });
    const std::string image = file.WriteTo(dir, "sky.cam");
    // Unlike --png, --thumbnail replaces an existing file without --force.
    const std::string out = dir.Write("thumb.png", "stale");
    const auto result = RunLook({"--thumbnail", "128", image, out});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const test::PngFile png = test::ReadPngFile(out);
    EXPECT_EQ(png.width, 128u);
    // 200 * 128 / 500 = 51.2, rounded to 51.
    EXPECT_EQ(png.height, 51u);
    EXPECT_EQ(RunLook({"--thumbnail", "128", dir / "missing", dir / "t2.png"}).exit_code, 1);
    EXPECT_FALSE(fs::exists(dir / "t2.png"));
}

TEST(LookReading, EachFitsFileIsReadTheWayItIsWritten) {
    GREYVIEW_REQUIRE(test::kHaveCfitsio, "libcfitsio-dev");
    test::TempDir dir;
    // DOS-era: the bytes least significant first, read as they are.
    const std::string dos = test::FitsBlocks::ViewerImage(40, 30, [](int x, int y) {
                                // Neighbours in a row differ by 7, a small step in the right byte
                                // order. Read the other way the same step lands in the high byte:
                                // 307 and 314 become 13057 and 14849, 1792 apart. That contrast is
                                // what tells the two orders apart.
                                return static_cast<std::uint16_t>(300 + 7 * x + y % 3);
                            }).WriteTo(dir, "dos.fit");
    auto result = RunLook({"--png", dir / "dos.png", "--limits", "minmax", dos});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_THAT(result.err, HasSubstr("read in the DOS-era byte order"));
    EXPECT_THAT(result.err, HasSubstr("--fits standard reads it the other way"));
    // Left to right from 307 to 582: a dark left edge, a bright right one.
    const test::PngFile png = test::ReadPngFile(dir / "dos.png");
    // The y % 3 term keeps the corners from being exactly the extremes, hence the tolerance. The
    // top left value is 308, one step of 275 above the minimum, which gives about 1; the top right
    // is 581, which gives about 254.
    EXPECT_LE(png.At(0, 0), 2);
    EXPECT_GE(png.At(39, 0), 253);
}

TEST(LookUsage, MistakesAreExitStatusTwo) {
    test::TempDir dir;
    const std::string image = SmallCamera(dir);
    // Each entry is a whole argument list. Status 2 stands for a wrong command line, while 1 is
    // what the tests above expect when an image or a picture fails.
    const std::vector<std::vector<std::string>> mistakes = {
        {},
        {"--png", image},  // OUT must end in .png
        {"--png", dir / "a.png", image, image},
        {"--png", image, "--size", "10"},
        {"--png", "-o", dir / "o", "-j", "0", image},
        {"--limits", "percent:9,1", image},
        {"--stretch", "cube", image},
        {"--bits", "12", image},
        {"--fits", "both", image},
        {"--thumbnail", "0", image, dir / "t.png"},
        {"--thumbnail", "64", image},
        {"--frobnicate", image},
    };
    for (const auto& arguments : mistakes) {
        const auto result = RunLook(arguments);
        // The arguments are printed on failure because the loop would otherwise not show which
        // entry went wrong.
        EXPECT_EQ(result.exit_code, 2) << testing::PrintToString(arguments);
        EXPECT_THAT(result.err, HasSubstr("Try 'greyview-look --help'"));
    }
    const auto help = RunLook({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_THAT(help.out, HasSubstr("--thumbnail SIZE IN OUT"));
    // Compares the whole output, so anything printed besides the one line fails the test.
    EXPECT_EQ(RunLook({"--version"}).out, std::string("greyview-look ") + GREYVIEW_VERSION + "\n");
}

}  // namespace

namespace {

TEST(LookDesktop, TheEntryIsValidAndTheThumbnailerRunsTheProgram) {
    GREYVIEW_REQUIRE(test::HaveCommand("desktop-file-validate"), "desktop-file-utils");
    const std::string entry = test::SourceDir() + "/packaging/greyview-look.desktop";
    const auto validated = test::RunProcess({test::CommandPath("desktop-file-validate"), entry});
    EXPECT_EQ(validated.exit_code, 0) << validated.out << validated.err;
    EXPECT_THAT(validated.out + validated.err, testing::Not(HasSubstr("error")));
    const std::vector<std::uint8_t> bytes =
        test::ReadFileBytes(test::SourceDir() + "/packaging/greyview.thumbnailer");
    const std::string thumbnailer(bytes.begin(), bytes.end());
    // The leading line break keeps a TryExec line from matching, and the trailing one rules out
    // further arguments. The desktop fills in size, input and output for %s, %i and %o, the order
    // --thumbnail takes them in.
    EXPECT_THAT(thumbnailer, HasSubstr("\nExec=greyview-look --thumbnail %s %i %o\n"));
    EXPECT_THAT(thumbnailer, HasSubstr("\nMimeType=image/fits;\n"));
}

}  // namespace

namespace {

TEST(LookBadInput, AHeaderAnnouncingMoreThanMemoryIsRefused) {
    // 65535 x 65535 values take 17 GB: more than half the memory of any machine this runs on
    // below 34 GB, where a tiny file must not have the program try.
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_bytes = ::sysconf(_SC_PAGESIZE);
    // The image needs 65535 * 65535 * 4 bytes, about 17.18 GB, and twice that is 34.36 GB. The
    // bound of 34 GB lies just below, so a machine that gets past this line must refuse the image.
    // Multiplying as doubles avoids overflow where long has 32 bits.
    if (static_cast<double>(pages) * static_cast<double>(page_bytes) > 34e9)
        GTEST_SKIP() << "this machine has the memory for such an image";
    test::TempDir dir;
    test::CameraFile file;
    // Three values follow a header that promises over four thousand million, so the refusal
    // expected below has to rest on the announced size and not on the data running out.
    file.Size(65535, 65535).Row({1, 2, 3});
    const std::string image = file.WriteTo(dir, "huge.cam");
    // The small image comes after the refused one, to show that the batch goes on: one written,
    // one failed.
    const auto result = RunLook({"--png", "-o", dir / "out", image, SmallCamera(dir)});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, HasSubstr("huge.cam: an image of 65535 x 65535 pixels is more than "
                                      "half this machine's memory\n"));
    EXPECT_THAT(result.err, HasSubstr("1 written, 1 failed"));
}

}  // namespace
