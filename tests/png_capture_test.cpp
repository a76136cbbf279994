// The PNG capture: what it holds (read back through libpng), when it is written, and what a
// capture that cannot be written does to the run.
#include "host/png_capture.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <png.h>

#include "core/build_settings.h"
#include "host/png/grey_png.h"
#include "tests/testing/case_name.h"
#include "tests/testing/machine_fixture.h"
#include "tests/testing/png_file.h"
#include "tests/testing/support.h"

namespace {

// Checks the PNG capture from the emulated adapter to the file on disk. The first tests fill
// display memory through the bank window and the colour table through SetDac, write the picture
// either directly with WriteScreenPng or through a PngCapture that the adapter notifies, and read
// it back with ReadPngFile. Failed and refused writes are judged by the PngResult or the line on
// standard error, by the bytes that stood there before, and by the folder's entries, where a
// leftover partial file would show. The later tests do the same with the built binary, whose
// target GREYVIEW_CAPTURE names.
constexpr const char* kInitialReport = "Bottom:    0  Range:  255\n";

// The 8-bit value of each 6-bit colour-table component, 0 to 63.
constexpr std::array<int, 64> kExpanded = {
    0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,  56,  60,
    65,  69,  73,  77,  81,  85,  89,  93,  97,  101, 105, 109, 113, 117, 121, 125,
    130, 134, 138, 142, 146, 150, 154, 158, 162, 166, 170, 174, 178, 182, 186, 190,
    195, 199, 203, 207, 211, 215, 219, 223, 227, 231, 235, 239, 243, 247, 251, 255};

// Fills the whole of display memory, through the window bank by bank, with bytes that do not
// repeat in any short pattern.
void FillDisplayMemory(pc::Vga& vga, unsigned seed) {
    // A fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bank(pc::Vga::kWindowSize);
    for (std::uint16_t b = 0; b < pc::Vga::kMemorySize / pc::Vga::kWindowSize; ++b) {
        for (auto& byte : bank)
            byte = static_cast<std::uint8_t>(random());
        // The window reaches one bank at a time, so the bank has to be selected before the write.
        // The last bank is still selected on return.
        vga.SetBank(b);
        vga.WriteWindow(0, bank);
    }
}

// Gives bare names in whatever order the folder yields them, so callers that expect several names
// compare without regard to order.
std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// A PC whose adapter reports to a capture into a fresh folder.
class CapturedPc : public testing::Test {
protected:
    // name is taken relative to the fresh folder and may lead through a folder that does not
    // exist, which PngCaptureUnwritable relies on.
    explicit CapturedPc(const std::string& name = "capture.png")
        : target(dir / name), capture(target, m.pc.vga, m.console) {
        m.pc.vga.screen = &capture;
    }

    // Members are destroyed in reverse order, capture before m, so the adapter has to drop its
    // pointer here or it would point at a destroyed capture while m is torn down.
    ~CapturedPc() override { m.pc.vga.screen = nullptr; }

    // The order of these members is the order they are built in: target needs dir, and capture
    // needs both target and m.
    test::MemoryMachineFixture m;
    test::TempDir dir;
    const std::string target;
    host::PngCapture capture;
};

TEST(PngCapture, HoldsDisplayMemoryAndTheExpandedColourTable) {
    test::MemoryMachineFixture m;
    m.pc.vga.SetMode(pc::VideoMode::kGraphics800x600);
    // Filled after SetMode, because entering graphics clears display memory and would wipe the
    // pattern.
    FillDisplayMemory(m.pc.vga, 7);
    // Entry i: red runs through every 6-bit value, green backwards, blue a step of 5.
    for (int i = 0; i < 256; ++i) {
        // Three different sequences, so that swapped components show: entry 1 is red 1, green 62,
        // blue 5.
        m.pc.vga.SetDac(static_cast<std::uint8_t>(i),
                        {static_cast<std::uint8_t>(i % 64), static_cast<std::uint8_t>(63 - i % 64),
                         static_cast<std::uint8_t>(i * 5 % 64)});
    }
    test::TempDir dir;

    ASSERT_EQ(host::WriteScreenPng(dir / "screen.png", m.pc.vga), host::PngResult{});

    const test::PngFile png = test::ReadPngFile(dir / "screen.png");
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.width, 800u);
    EXPECT_EQ(png.height, 600u);
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(png.interlace, PNG_INTERLACE_NONE);
    ASSERT_EQ(png.palette.size(), 256u);
    for (int i = 0; i < 256; ++i) {
        const auto& colour = png.palette[static_cast<std::size_t>(i)];
        EXPECT_EQ(colour[0], kExpanded[static_cast<std::size_t>(i % 64)]) << "entry " << i;
        EXPECT_EQ(colour[1], kExpanded[static_cast<std::size_t>(63 - i % 64)]) << "entry " << i;
        EXPECT_EQ(colour[2], kExpanded[static_cast<std::size_t>(i * 5 % 64)]) << "entry " << i;
    }
    const auto memory = m.pc.vga.memory();
    ASSERT_EQ(png.pixels.size(), 480000u);
    // Display memory holds the rows one after another, 800 bytes each, so its first 480000 bytes
    // are the picture.
    EXPECT_TRUE(std::equal(png.pixels.begin(), png.pixels.end(), memory.begin()));
    // A temporary file left beside the picture would show as a second entry.
    EXPECT_THAT(FolderEntries(dir.path()), testing::ElementsAre("screen.png"));
}

TEST_F(CapturedPc, IsWrittenJustBeforeTheSwitchToTextMode) {
    m.pc.vga.SetMode(pc::VideoMode::kGraphics800x600);
    m.pc.vga.SetBank(7);
    // The pixel's address is 599 * 800 + 799 = 479999. Seven banks of 65536 bytes lie before it,
    // which leaves the offset 21247 in bank 7.
    m.pc.vga.WriteWindowByte(479999 - 7 * 65536, 200);  // the last pixel, (799, 599)
    m.pc.vga.SetDac(200, {63, 31, 1});
    EXPECT_FALSE(std::filesystem::exists(dir / "capture.png"));

    // The mode switch itself triggers the write; the test calls no writing function.
    m.pc.vga.SetMode(pc::VideoMode::kText3);

    const test::PngFile png = test::ReadPngFile(dir / "capture.png");
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.At(799, 599), 200);
    // The neighbour must still be 0, which shows that the last pixel did not land one place off.
    EXPECT_EQ(png.At(798, 599), 0);
    // The components 63, 31 and 1 widen to 252 + 3, 124 + 1 and 4 + 0.
    EXPECT_THAT(png.palette[200], testing::ElementsAre(255, 125, 4));
    EXPECT_EQ(m.console.error(), "");
}

TEST_F(CapturedPc, EachLeavingOfGraphicsWritesItAnew) {
    m.pc.vga.SetMode(pc::VideoMode::kGraphics800x600);
    m.pc.vga.WriteWindowByte(0, 1);
    m.pc.vga.SetMode(pc::VideoMode::kText3);
    m.pc.vga.SetMode(pc::VideoMode::kGraphics800x600);  // clears display memory
    // A different pixel from the first round, so the second file can be told from the first: (0,
    // 0) must be 0 again and (1, 0) must be 2.
    m.pc.vga.WriteWindowByte(1, 2);
    m.pc.vga.SetMode(pc::VideoMode::kText3);

    const test::PngFile png = test::ReadPngFile(dir / "capture.png");
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.At(0, 0), 0);
    EXPECT_EQ(png.At(1, 0), 2);
}

TEST_F(CapturedPc, ProgramEndingWritesItOnlyWhileGraphicsIsSet) {
    capture.ProgramEnding();  // text mode: nothing to take
    EXPECT_FALSE(std::filesystem::exists(dir / "capture.png"));

    m.pc.vga.SetMode(pc::VideoMode::kGraphics800x600);
    // Address 801 is 1 * 800 + 1, the pixel (1, 1).
    m.pc.vga.WriteWindowByte(801, 9);
    // No mode switch happens here; the call alone must write the file, for a program that ends
    // with graphics still set.
    capture.ProgramEnding();
    const test::PngFile png = test::ReadPngFile(dir / "capture.png");
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.At(1, 1), 9);
}

struct UnwritableCase {
    const char* name;
    const char* target;  // made inside a fresh folder that also holds the file "plain"
    host::PngResult expected;
};

void PrintTo(const UnwritableCase& c, std::ostream* os) {
    *os << c.name;
}

// Two rows fail in a system call and carry its errno. The folder as target is refused when the
// file is to be put in place, so that row carries a PlaceError instead.
const UnwritableCase kUnwritableCases[] = {
    {"MissingFolder",
     "no-such-folder/capture.png",
     {.error = host::PngError::kSystem, .error_number = ENOENT}},
    {"TargetIsAFolder",
     "folder",
     {.error = host::PngError::kNotPlaced, .place = host::PlaceError::kFolder}},
    {"FolderIsAFile",
     "plain/capture.png",
     {.error = host::PngError::kSystem, .error_number = ENOTDIR}},
};

class PngCaptureUnwritable : public CapturedPc, public testing::WithParamInterface<UnwritableCase> {
protected:
    // GetParam is static and its value is set before the fixture is built, so the base constructor
    // can already use it.
    PngCaptureUnwritable() : CapturedPc(GetParam().target) {}
};

TEST_P(PngCaptureUnwritable, WarnsOnStandardErrorAndLeavesNothingBehind) {
    // The capture object already has its target at this point; what counts is what stands there
    // when the write happens.
    dir.Write("plain", "kept");
    std::filesystem::create_directory(dir / "folder");
    m.pc.vga.SetMode(pc::VideoMode::kGraphics800x600);
    const host::PngResult& expected = GetParam().expected;
    // The direct call gives the cause as a value; the mode switch after it must turn the same
    // cause into the warning text.
    EXPECT_EQ(host::WriteScreenPng(target, m.pc.vga), expected);

    m.pc.vga.SetMode(pc::VideoMode::kText3);

    EXPECT_EQ(m.console.error(), "greyview: cannot write the capture " + target + ": " +
                                     host::PngErrorText(expected) + "\n");
    // The warning must stay out of standard output, where a run prints its report.
    EXPECT_EQ(m.console.output(), "");
    EXPECT_THAT(FolderEntries(dir.path()), testing::UnorderedElementsAre("plain", "folder"));
    // A picture moved onto a folder's name could end up inside it, so the folder's own contents
    // are checked as well.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));
}

INSTANTIATE_TEST_SUITE_P(Table, PngCaptureUnwritable, testing::ValuesIn(kUnwritableCases),
                         test::CaseName());

// A write that fails part of the way through (here the file-size limit of the process) must
// leave an earlier capture as it was, and no partial file beside it.
TEST(PngCapture, FailedWriteKeepsTheEarlierFileWhole) {
    test::MemoryMachineFixture m;
    m.pc.vga.SetMode(pc::VideoMode::kGraphics800x600);
    FillDisplayMemory(m.pc.vga, 11);  // random bytes: the file is far above the limit
    test::TempDir dir;
    const std::string target = dir.Write("capture.png", "the earlier capture");

    // The size limit binds a whole process, so a child takes it on and the test program can go on
    // writing its own files. The child answers through its exit code and leaves by _exit, which
    // runs no destructors, so dir is still cleaned up by the parent alone.
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG instead
        // The soft limit is the one enforced: 4096 bytes let the write begin and then stop it.
        const rlimit limit = {.rlim_cur = 4096, .rlim_max = RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const host::PngResult result = host::WriteScreenPng(target, m.pc.vga);
        ::_exit(result == host::PngResult{.error = host::PngError::kSystem, .error_number = EFBIG}
                    ? 0
                    : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Fails if a signal ended the child, in which case the exit status read next would mean
    // nothing.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail as the limit demands";
    const auto kept = test::ReadFileBytes(target);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "the earlier capture");
    EXPECT_THAT(FolderEntries(dir.path()), testing::ElementsAre("capture.png"));
}

// The grey pictures' own refusals, each its value: nothing to write, and a file in the way
// that may not be replaced (which stays as it was).
TEST(GreyPng, RefusesWithTheCauseAsAValue) {
    test::TempDir dir;
    const std::string kept = dir.Write("kept.png", "an earlier picture");
    // Six bytes are exactly enough for the 3 x 2 picture and two short of the 4 x 2 one refused
    // below.
    const std::vector<std::uint8_t> grey(6, 128);
    const host::GreyPicture picture{.width = 3, .height = 2, .grey8 = grey};
    // The last argument, false, forbids replacing a file. The same call with true succeeds at the
    // end, so the standing file alone is the cause of this refusal.
    EXPECT_EQ(
        host::WriteGreyPng(kept, picture, false),
        (host::PngResult{.error = host::PngError::kNotPlaced, .place = host::PlaceError::kExists}));
    // Neither this refusal nor the next may create new.png, which the check of the folder's
    // entries confirms.
    EXPECT_EQ(host::WriteGreyPng(dir / "new.png", {.width = 0, .height = 2}, false),
              host::PngResult{.error = host::PngError::kEmptyPicture});
    EXPECT_EQ(host::WriteGreyPng(dir / "new.png", {.width = 4, .height = 2, .grey8 = grey}, false),
              host::PngResult{.error = host::PngError::kPictureTooSmall});
    const auto bytes = test::ReadFileBytes(kept);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "an earlier picture");
    EXPECT_THAT(FolderEntries(dir.path()), testing::ElementsAre("kept.png"));
    EXPECT_EQ(host::WriteGreyPng(kept, picture, true), host::PngResult{});
    EXPECT_EQ(test::ReadPngFile(kept).error, "");
}

TEST(PngCaptureRun, NoArgumentCapturesTheDiagonalAlone) {
    test::TempDir dir;
    const auto result = test::RunGreyview({}, {.stdin_text = "\n",
                                               .cwd = test::BinaryDir(),
                                               .env = {{"GREYVIEW_CAPTURE", dir / "run.png"}}});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, kInitialReport);
    EXPECT_EQ(result.err, "");

    const test::PngFile png = test::ReadPngFile(dir / "run.png");
    ASSERT_EQ(png.error, "");
    ASSERT_EQ(png.pixels.size(), 480000u);
    int wrong = 0;
    for (std::uint32_t y = 0; y < 600; ++y) {
        for (std::uint32_t x = 0; x < 800; ++x) {
            // A diagonal pixel holds its x modulo 256, so (300, 300) is 44. With no image named,
            // the marker pixel and the dots that SampleRunTest draws are expected to be absent.
            const int expected = x == y ? static_cast<int>(x % 256) : 0;
            // The left side of the && is tested first, so wrong counts each mismatch while the
            // messages stop after five.
            if (png.At(x, y) != expected && ++wrong <= 5) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int{png.At(x, y)}
                              << ", not " << expected;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(PngCaptureRun, CaptureThatCannotBeWrittenKeepsTheRunsExitCode) {
    test::TempDir dir;
    const std::string target = dir / "missing/run.png";
    const auto result = test::RunGreyview(
        {},
        {.stdin_text = "x\n\n", .cwd = test::BinaryDir(), .env = {{"GREYVIEW_CAPTURE", target}}});
    // Exit code and report are the same as for a run whose capture succeeds; the failure shows
    // just in the line on standard error.
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, kInitialReport);
    EXPECT_EQ(result.err,
              "greyview: cannot write the capture " + target + ": No such file or directory\n");
}

// ---- What the capture may replace.

enum class Standing { kDevice, kFifo, kSocket, kImage, kDriverFile };

struct NotReplacedCase {
    const char* name;
    Standing standing;
    bool through_a_link;  // GREYVIEW_CAPTURE names a symbolic link to it
    const char* reason;
};

void PrintTo(const NotReplacedCase& c, std::ostream* os) {
    *os << c.name;
}

// These four texts are compared word for word with the end of the program's warning, so a change
// of wording there has to be made here too.
constexpr const char* kDeviceReason = "it is a device, not a regular file";
constexpr const char* kFifoReason = "it is a FIFO, not a regular file";
constexpr const char* kSocketReason = "it is a socket, not a regular file";
constexpr const char* kInputReason = "it is a file this run reads (its image or driver file)";

// Each kind of target occurs once directly and once behind a link, with the same reason for both,
// so the check has to judge what the link leads to.
const NotReplacedCase kNotReplacedCases[] = {
    {"DeviceNode", Standing::kDevice, false, kDeviceReason},
    {"Fifo", Standing::kFifo, false, kFifoReason},
    {"Socket", Standing::kSocket, false, kSocketReason},
    {"TheImageShown", Standing::kImage, false, kInputReason},
    {"TheDriverFile", Standing::kDriverFile, false, kInputReason},
    {"LinkToADeviceNode", Standing::kDevice, true, kDeviceReason},
    {"LinkToAFifo", Standing::kFifo, true, kFifoReason},
    {"LinkToASocket", Standing::kSocket, true, kSocketReason},
    {"LinkToTheImageShown", Standing::kImage, true, kInputReason},
    {"LinkToTheDriverFile", Standing::kDriverFile, true, kInputReason},
};

class CaptureNotReplacing : public testing::TestWithParam<NotReplacedCase> {};

TEST_P(CaptureNotReplacing, SaysWhyAndLeavesItAsItWas) {
    // The refusal covers files that the run reads. A build that does not read the driver file has
    // no such reason to give, so those rows do not apply to it.
    if (core::kBuildUseVesa && GetParam().standing == Standing::kDriverFile) {
        GTEST_SKIP() << "this binary drives the VESA back end: it reads no driver file";
    }
    test::TempDir dir;
    // The run gets copies, so a capture that did overwrite its input would not harm the samples or
    // the driver file themselves.
    const std::string image =
        dir.Write("sky.cam", test::ReadFileBytes(test::SourceDir() + "/samples/starfield.cam"));
    const std::string driver =
        dir.Write("SVGA256.BGI", test::ReadFileBytes(test::DriverFilePath()));
    std::string standing;
    switch (GetParam().standing) {
    case Standing::kDevice:
        standing = dir / "null";
        // Major 1, minor 3 is the null device on Linux. Writing to it succeeds and keeps nothing,
        // so the refusal has to come from the file's type and not from a failed write. Making a
        // node takes a privilege that a test run may lack, hence a skip and not a failure.
        if (::mknod(standing.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
            GTEST_SKIP() << "making a device node needs CAP_MKNOD";
        }
        break;
    case Standing::kFifo:
        standing = dir / "fifo";
        // Opening a FIFO for writing normally blocks until a reader comes, so a capture that
        // simply opened its target would hang here.
        ASSERT_EQ(::mkfifo(standing.c_str(), 0666), 0);
        break;
    case Standing::kSocket: {
        standing = dir / "socket";
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {.sun_family = AF_UNIX, .sun_path = {}};
        // Strictly less leaves room for the closing NUL: copy adds none, so the zeroed sun_path
        // has to supply it.
        ASSERT_LT(standing.size(), sizeof address.sun_path);
        standing.copy(address.sun_path, standing.size());
        // bind creates the socket's entry in the folder, and closing the descriptor afterwards
        // does not remove it.
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        break;
    }
    case Standing::kImage: standing = image; break;
    case Standing::kDriverFile: standing = driver; break;
    }
    std::string target = standing;
    if (GetParam().through_a_link) {
        target = dir / "capture.png";
        std::filesystem::create_symlink(standing, target);
    }
    struct stat before = {};
    // Looks at standing and not at target, so in the link rows this describes the thing behind the
    // link.
    ASSERT_EQ(::lstat(standing.c_str(), &before), 0);
    const auto image_bytes = test::ReadFileBytes(image);
    const auto driver_bytes = test::ReadFileBytes(driver);
    // Listed after the link is made, so the link counts among the entries that must remain.
    const std::vector<std::string> entries = FolderEntries(dir.path());

    // Two arguments: the driver file is read from the folder, and the image's header levels.
    const auto result = test::RunGreyview(
        {image, dir.path().string()},
        {.stdin_text = "\n", .cwd = dir.path().string(), .env = {{"GREYVIEW_CAPTURE", target}}});

    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "Bottom: 1040  Range:  500\n");
    EXPECT_EQ(result.err,
              "greyview: cannot write the capture " + target + ": " + GetParam().reason + "\n");
    struct stat after = {};
    ASSERT_EQ(::lstat(standing.c_str(), &after), 0);
    // A new file renamed over the old one would show another inode. st_mode holds the file type as
    // well as the permissions, so a device turned into a regular file would show too.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(test::ReadFileBytes(image), image_bytes);
    EXPECT_EQ(test::ReadFileBytes(driver), driver_bytes);
    // The same names as before the run mean that no temporary file was left behind by the refusal.
    EXPECT_THAT(FolderEntries(dir.path()), testing::UnorderedElementsAreArray(entries));
}

INSTANTIATE_TEST_SUITE_P(Table, CaptureNotReplacing, testing::ValuesIn(kNotReplacedCases),
                         test::CaseName());

// A link to a regular file, or to where nothing is yet, leads the capture there; the link stays.
TEST(PngCaptureRun, LinkLeadsTheCaptureToItsTarget) {
    test::TempDir dir;
    std::filesystem::create_directory(dir / "elsewhere");
    // This text is no PNG, so reading the file without an error afterwards shows that it was
    // replaced. new.png is not made, which leaves its link pointing at nothing until the run.
    dir.Write("elsewhere/old.png", "an earlier capture");
    for (const char* name : {"old.png", "new.png"}) {
        const std::string link = dir / (std::string("link-") + name);
        // The link's text is relative and resolves against the link's own folder, not against the
        // run's working directory, which is BinaryDir here.
        std::filesystem::create_symlink(std::string("elsewhere/") + name, link);
        const auto result = test::RunGreyview(
            {},
            {.stdin_text = "\n", .cwd = test::BinaryDir(), .env = {{"GREYVIEW_CAPTURE", link}}});
        EXPECT_EQ(result.err, "");
        // Renaming a finished file onto the link's path would replace the link itself, so the
        // writer has to find the link's target first.
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(test::ReadPngFile(dir / (std::string("elsewhere/") + name)).error, "") << name;
    }
    // Two names and no third: nothing temporary remains in the folder that the links lead to.
    EXPECT_THAT(FolderEntries(dir / "elsewhere"),
                testing::UnorderedElementsAre("old.png", "new.png"));
}

}  // namespace
