// The PNG capture: what it holds (read back through libpng), when it is written, and what a
// capture that cannot be written does to the run.
#include "host/png_capture.h"

#include <array>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <png.h>

#include "tests/testing/machine_fixture.h"
#include "tests/testing/png_file.h"
#include "tests/testing/support.h"

namespace {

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
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bank(pc::Vga::kWindowSize);
    for (std::uint16_t b = 0; b < pc::Vga::kMemorySize / pc::Vga::kWindowSize; ++b) {
        for (auto& byte : bank)
            byte = static_cast<std::uint8_t>(random());
        vga.SetBank(b);
        vga.WriteWindow(0, bank);
    }
}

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
    explicit CapturedPc(const std::string& name = "capture.png")
        : target(dir / name), capture(target, m.pc.vga, m.console) {
        m.pc.vga.screen = &capture;
    }

    ~CapturedPc() override { m.pc.vga.screen = nullptr; }

    test::MemoryMachineFixture m;
    test::TempDir dir;
    const std::string target;
    host::PngCapture capture;
};

TEST(PngCapture, HoldsDisplayMemoryAndTheExpandedColourTable) {
    test::MemoryMachineFixture m;
    m.pc.vga.SetMode(pc::VideoMode::kGraphics800x600);
    FillDisplayMemory(m.pc.vga, 7);
    // Entry i: red runs through every 6-bit value, green backwards, blue a step of 5.
    for (int i = 0; i < 256; ++i) {
        m.pc.vga.SetDac(static_cast<std::uint8_t>(i),
                        {static_cast<std::uint8_t>(i % 64), static_cast<std::uint8_t>(63 - i % 64),
                         static_cast<std::uint8_t>(i * 5 % 64)});
    }
    test::TempDir dir;

    ASSERT_EQ(host::WriteScreenPng(dir / "screen.png", m.pc.vga), "");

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
    EXPECT_TRUE(std::equal(png.pixels.begin(), png.pixels.end(), memory.begin()));
    EXPECT_THAT(FolderEntries(dir.path()), testing::ElementsAre("screen.png"));
}

TEST_F(CapturedPc, IsWrittenJustBeforeTheSwitchToTextMode) {
    m.pc.vga.SetMode(pc::VideoMode::kGraphics800x600);
    m.pc.vga.SetBank(7);
    m.pc.vga.WriteWindowByte(479999 - 7 * 65536, 200);  // the last pixel, (799, 599)
    m.pc.vga.SetDac(200, {63, 31, 1});
    EXPECT_FALSE(std::filesystem::exists(dir / "capture.png"));

    m.pc.vga.SetMode(pc::VideoMode::kText3);

    const test::PngFile png = test::ReadPngFile(dir / "capture.png");
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.At(799, 599), 200);
    EXPECT_EQ(png.At(798, 599), 0);
    EXPECT_THAT(png.palette[200], testing::ElementsAre(255, 125, 4));
    EXPECT_EQ(m.console.error(), "");
}

TEST_F(CapturedPc, EachLeavingOfGraphicsWritesItAnew) {
    m.pc.vga.SetMode(pc::VideoMode::kGraphics800x600);
    m.pc.vga.WriteWindowByte(0, 1);
    m.pc.vga.SetMode(pc::VideoMode::kText3);
    m.pc.vga.SetMode(pc::VideoMode::kGraphics800x600);  // clears display memory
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
    m.pc.vga.WriteWindowByte(801, 9);
    capture.ProgramEnding();
    const test::PngFile png = test::ReadPngFile(dir / "capture.png");
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.At(1, 1), 9);
}

struct UnwritableCase {
    const char* name;
    const char* target;  // made inside a fresh folder that also holds the file "plain"
    const char* reason;
};

void PrintTo(const UnwritableCase& c, std::ostream* os) {
    *os << c.name;
}

const UnwritableCase kUnwritableCases[] = {
    {"MissingFolder", "no-such-folder/capture.png", "No such file or directory"},
    {"TargetIsAFolder", "folder", "Is a directory"},
    {"FolderIsAFile", "plain/capture.png", "Not a directory"},
};

class PngCaptureUnwritable : public CapturedPc, public testing::WithParamInterface<UnwritableCase> {
protected:
    PngCaptureUnwritable() : CapturedPc(GetParam().target) {}
};

TEST_P(PngCaptureUnwritable, WarnsOnStandardErrorAndLeavesNothingBehind) {
    dir.Write("plain", "kept");
    std::filesystem::create_directory(dir / "folder");
    m.pc.vga.SetMode(pc::VideoMode::kGraphics800x600);

    m.pc.vga.SetMode(pc::VideoMode::kText3);

    EXPECT_EQ(m.console.error(),
              "greyview: cannot write the capture " + target + ": " + GetParam().reason + "\n");
    EXPECT_EQ(m.console.output(), "");
    EXPECT_THAT(FolderEntries(dir.path()), testing::UnorderedElementsAre("plain", "folder"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));
}

INSTANTIATE_TEST_SUITE_P(Table, PngCaptureUnwritable, testing::ValuesIn(kUnwritableCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A write that fails part of the way through (here the file-size limit of the process) must
// leave an earlier capture as it was, and no partial file beside it.
TEST(PngCapture, FailedWriteKeepsTheEarlierFileWhole) {
    test::MemoryMachineFixture m;
    m.pc.vga.SetMode(pc::VideoMode::kGraphics800x600);
    FillDisplayMemory(m.pc.vga, 11);  // random bytes: the file is far above the limit
    test::TempDir dir;
    const std::string target = dir.Write("capture.png", "the earlier capture");

    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG instead
        const rlimit limit = {.rlim_cur = 4096, .rlim_max = RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::string error = host::WriteScreenPng(target, m.pc.vga);
        ::_exit(error == "File too large" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail as the limit demands";
    const auto kept = test::ReadFileBytes(target);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "the earlier capture");
    EXPECT_THAT(FolderEntries(dir.path()), testing::ElementsAre("capture.png"));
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
            const int expected = x == y ? static_cast<int>(x % 256) : 0;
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
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, kInitialReport);
    EXPECT_EQ(result.err,
              "greyview: cannot write the capture " + target + ": No such file or directory\n");
}

}  // namespace
