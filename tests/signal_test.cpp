// SIGINT, SIGTERM and SIGHUP: they end the run where it waits for a line, or at once in the middle
// of long work, through the exit hooks (graphics is left, the capture written), with exit code
// 128 + the signal's number.
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/build_settings.h"
#include "host/fd_console.h"
#include "host/stop_signals.h"
#include "pc/dos/memory_files.h"
#include "pc/dos/runtime.h"
#include "tests/testing/camera_file.h"
#include "tests/testing/case_name.h"
#include "tests/testing/child_process.h"
#include "tests/testing/decoder.h"
#include "tests/testing/fits_file.h"
#include "tests/testing/png_file.h"
#include "tests/testing/support.h"

namespace {

using std::chrono_literals::operator""s;

// A pipe standing in for standard input.
struct InputPipe {
    InputPipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }

    ~InputPipe() {
        for (const int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    }

    InputPipe(const InputPipe&) = delete;
    InputPipe& operator=(const InputPipe&) = delete;

    void Put(std::string_view text) const {
        ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    int fds[2] = {-1, -1};
};

TEST(StopSignals, SignalWaitingBeforeTheReadEndsTheRunThroughItsExitHooks) {
    InputPipe input;
    input.Put("a line that is never read\n");
    host::StopSignals signals(host::StopSignals::AtEnd::kRestoreMask);
    ASSERT_GE(signals.fd(), 0);
    ASSERT_EQ(::raise(SIGTERM), 0);  // blocked: it waits for the console to take it
    host::FdConsole console(input.fds[0], -1, -1);
    console.stop_signals = &signals;
    pc::dos::MemoryFiles files;
    pc::dos::Runtime runtime(files, console);
    bool hook_ran = false;
    std::string read;

    const int exit_code = runtime.Execute([&] {
        runtime.exit_hook = [&] { hook_ran = true; };
        read = runtime.ReadLine();
    });

    EXPECT_EQ(exit_code, 143);
    EXPECT_TRUE(hook_ran);
    EXPECT_EQ(read, "");
    EXPECT_EQ(signals.Received(), SIGTERM);
}

TEST(StopSignals, FirstSignalCountsAndEveryLaterReadIsStoppedToo) {
    InputPipe input;
    host::StopSignals signals(host::StopSignals::AtEnd::kRestoreMask);
    ASSERT_EQ(::raise(SIGHUP), 0);
    ASSERT_EQ(::raise(SIGINT), 0);
    host::FdConsole console(input.fds[0], -1, -1);
    console.stop_signals = &signals;
    std::string line;

    EXPECT_EQ(console.ReadLine(line), pc::dos::Console::ReadResult::kStopped);
    input.Put("more\n");
    EXPECT_EQ(console.ReadLine(line), pc::dos::Console::ReadResult::kStopped);
    EXPECT_EQ(console.StopExitCode(), 129);
}

TEST(StopSignals, WithoutASignalLinesAreReadAsUsual) {
    InputPipe input;
    input.Put("one\n");
    host::StopSignals signals(host::StopSignals::AtEnd::kRestoreMask);
    host::FdConsole console(input.fds[0], -1, -1);
    console.stop_signals = &signals;
    std::string line;

    EXPECT_EQ(console.ReadLine(line), pc::dos::Console::ReadResult::kLine);
    EXPECT_EQ(line, "one");
    EXPECT_EQ(signals.Received(), 0);
}

constexpr unsigned long long SignalBit(int number) {
    return 1ull << (number - 1);
}

constexpr unsigned long long kStopMask = SignalBit(SIGINT) | SignalBit(SIGTERM) | SignalBit(SIGHUP);

// Types a line into the palette dialogue and waits until the program has read it, with
// `blocked` among its blocked signals: from then on it is in the dialogue.
bool InTheDialogue(test::ChildProcess& child, unsigned long long blocked = kStopMask) {
    return child.Type("x\n") && test::Eventually([&] {
               return child.TookInput() && (child.BlockedSignals() & blocked) == blocked;
           });
}

constexpr std::string_view kDriverPrompt = "Enter full path to BGI driver or type <Enter> to quit:";

struct SignalCase {
    const char* name;
    int number;
    int times;  // sent this many times in a row
    int exit_code;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

const SignalCase kSignalCases[] = {
    {"Interrupt", SIGINT, 1, 130},
    {"Terminate", SIGTERM, 1, 143},
    {"Hangup", SIGHUP, 1, 129},
    {"TerminateTwice", SIGTERM, 2, 143},
};

class SignalDuringTheDialogue : public testing::TestWithParam<SignalCase> {};

TEST_P(SignalDuringTheDialogue, LeavesGraphicsWritesTheCaptureAndGivesNoReport) {
    test::TempDir dir;
    test::ChildProcess child(
        test::GreyviewCommand({}),
        {.cwd = test::BinaryDir(),
         .env = {{"GREYVIEW_SCREEN", "none"}, {"GREYVIEW_CAPTURE", dir / "capture.png"}}});
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(InTheDialogue(child)) << child.err();

    for (int i = 0; i < GetParam().times; ++i)
        child.Signal(GetParam().number);

    ASSERT_TRUE(child.Wait(20s));
    EXPECT_FALSE(child.killed_by_signal());
    EXPECT_EQ(child.exit_code(), GetParam().exit_code);
    EXPECT_EQ(child.out(), "");
    EXPECT_EQ(child.err(), "");
    const test::PngFile capture = test::ReadPngFile(dir / "capture.png");
    ASSERT_EQ(capture.error, "");
    EXPECT_EQ(capture.At(599, 599), 599 % 256);
}

INSTANTIATE_TEST_SUITE_P(Table, SignalDuringTheDialogue, testing::ValuesIn(kSignalCases),
                         test::CaseName());

TEST(SignalRun, SignalAtTheDriverPathPromptEndsTheRunThere) {
    if (core::kBuildUseVesa) GTEST_SKIP() << "this binary drives the VESA back end: no driver file";
    test::TempDir dir;  // no driver file here
    test::ChildProcess child(
        test::GreyviewCommand({}),
        {.cwd = dir.path().string(),
         .env = {{"GREYVIEW_SCREEN", "none"}, {"GREYVIEW_CAPTURE", dir / "capture.png"}}});
    ASSERT_TRUE(test::Eventually([&] {
        return child.out().find(kDriverPrompt) != std::string::npos;
    })) << child.out()
        << child.err();

    child.Signal(SIGINT);

    ASSERT_TRUE(child.Wait(20s));
    EXPECT_EQ(child.exit_code(), 130);
    EXPECT_NE(child.out().find("SVGA256.BGI"), std::string::npos) << child.out();
    EXPECT_EQ(child.out().find("Bottom:"), std::string::npos) << child.out();
    EXPECT_FALSE(std::filesystem::exists(dir / "capture.png"));  // graphics was never set
}

// Standard output a pipe that is full and that nobody reads: the report cannot be written, and
// the wait for room is a wait that a signal ends like the wait for a line.
TEST(SignalRun, SignalEndsAWriteThatCannotGoOn) {
    int out[2] = {-1, -1};
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(out[1], F_SETFL, O_NONBLOCK), 0);
    const std::string block(4096, 'x');
    while (::write(out[1], block.data(), block.size()) > 0) {}
    ASSERT_EQ(::fcntl(out[1], F_SETFL, 0), 0);  // the program writes as to any pipe
    test::TempDir dir;
    test::ChildProcess child(
        test::GreyviewCommand({}),
        {.cwd = test::BinaryDir(),
         .env = {{"GREYVIEW_SCREEN", "none"}, {"GREYVIEW_CAPTURE", dir / "capture.png"}},
         .null_input = true,  // the dialogue ends at once: no wait for a line
         .output_fd = out[1]});
    ::close(out[1]);
    // Graphics is left, and the capture written, just before the report is written.
    ASSERT_TRUE(test::Eventually([&] { return std::filesystem::exists(dir / "capture.png"); }))
        << child.err();

    child.Signal(SIGTERM);

    const bool ended = child.Wait(20s);
    ::close(out[0]);
    ASSERT_TRUE(ended) << "the write kept waiting";
    EXPECT_EQ(child.exit_code(), 143);
    EXPECT_FALSE(child.killed_by_signal());
    EXPECT_EQ(child.err(), "");
    EXPECT_EQ(test::ReadPngFile(dir / "capture.png").error, "");
}

// A camera file of 65535 x 65535 raw pixels, sparse, whose last header line runs on to the end
// of its 8.6 GB: the header text, and then with automatic levels every row, are read through.
// A stop signal ends that work at once, wherever it lands.
struct LongWorkCase {
    const char* name;
    std::chrono::milliseconds signal_after;
};

void PrintTo(const LongWorkCase& c, std::ostream* os) {
    *os << c.name;
}

// Lets a run that has blocked its stop signals go `after` into its work, sends SIGINT and waits
// for its end; `taken` is the time from the signal to the exit.
void InterruptBusyRun(test::ChildProcess& child, std::chrono::milliseconds after,
                      std::chrono::steady_clock::duration& taken) {
    ASSERT_TRUE(
        test::Eventually([&] { return (child.BlockedSignals() & kStopMask) == kStopMask; }));
    std::this_thread::sleep_for(after);
    ASSERT_FALSE(child.Wait(std::chrono::milliseconds(0))) << "the run ended before the signal";

    const auto sent = std::chrono::steady_clock::now();
    child.Signal(SIGINT);
    ASSERT_TRUE(child.Wait(20s));
    taken = std::chrono::steady_clock::now() - sent;
}

const LongWorkCase kLongWorkCases[] = {
    {"EarlyInTheHeaderText", std::chrono::milliseconds(100)},
    {"Later", std::chrono::milliseconds(2500)},
};

class SignalDuringLongWork : public testing::TestWithParam<LongWorkCase> {};

TEST_P(SignalDuringLongWork, EndsTheRunWithinMoments) {
    test::TempDir dir;
    const std::string image =
        test::CameraFile().Size(65535, 65535).Filler(' ').WriteTo(dir, "huge.cam");
    std::filesystem::resize_file(image, test::kCameraHeaderBytes + 65535ull * 65535 * 2);
    test::ChildProcess child(
        test::GreyviewCommand({image}),
        {.cwd = test::BinaryDir(),
         .env = {{"GREYVIEW_SCREEN", "none"}, {"GREYVIEW_CAPTURE", dir / "capture.png"}}});
    std::chrono::steady_clock::duration taken{};
    ASSERT_NO_FATAL_FAILURE(InterruptBusyRun(child, GetParam().signal_after, taken));

    EXPECT_EQ(child.exit_code(), 130);
    EXPECT_FALSE(child.killed_by_signal());
    EXPECT_EQ(child.out(), "");
    EXPECT_EQ(child.err(), "");
    // A generous bound for a loaded machine and the sanitizers; unstopped, the work goes on for
    // many seconds.
    EXPECT_LT(taken, 2s);
}

INSTANTIATE_TEST_SUITE_P(Table, SignalDuringLongWork, testing::ValuesIn(kLongWorkCases),
                         test::CaseName());

// The standard reading of a plain unsigned 16-bit image, its rows read straight from the file:
// every row looks at the stop, as the camera reader's block reads do.
TEST(SignalRun, EndsAStandardReadingOfALargePlainImage) {
    test::TempDir dir;
    const std::string image = test::FitsBlocks()
                                  .Key("SIMPLE", "T")
                                  .Key("BITPIX", 16)
                                  .Key("NAXIS", 2)
                                  .Key("NAXIS1", 65535)
                                  .Key("NAXIS2", 65535)
                                  .Key("BZERO", 32768)
                                  .End()
                                  .WriteTo(dir, "huge.fits");
    const std::uint64_t data = 65535ull * 65535 * 2;
    std::filesystem::resize_file(image, 2880 + (data + 2879) / 2880 * 2880);
    test::ChildProcess child(test::GreyviewCommand({image}),
                             {.cwd = test::BinaryDir(),
                              .env = {{"GREYVIEW_SCREEN", "none"},
                                      {"GREYVIEW_FITS", "standard"},
                                      {"GREYVIEW_QUIET", "1"},
                                      {"GREYVIEW_CAPTURE", dir / "capture.png"}}});
    std::chrono::steady_clock::duration taken{};
    ASSERT_NO_FATAL_FAILURE(InterruptBusyRun(child, std::chrono::milliseconds(500), taken));

    EXPECT_EQ(child.exit_code(), 130);
    EXPECT_FALSE(child.killed_by_signal());
    EXPECT_EQ(child.out(), "");
    EXPECT_EQ(child.err(), "");
    EXPECT_TRUE(std::filesystem::exists(dir / "capture.png"));
    EXPECT_LT(taken, 2s);
}

// A decoding of the standard FITS reading that never ends (the decoder of the tests' build,
// told so by the file, beside a copy of the binary): the decoder is a process of its own, so the
// signal ends it and the run at once, as on any other long work, with nothing said.
TEST(SignalRun, EndsADecodingThatNeverEnds) {
    test::TempDir dir;
    std::filesystem::copy_file(test::BinaryPath(), dir / "greyview");
    std::filesystem::copy_file(test::FaultyDecoderPath(), dir / "greyview-fits-decoder");
    const std::string image = test::FitsBlocks()
                                  .Key("SIMPLE", "T")
                                  .Key("BITPIX", 16)
                                  .Key("NAXIS", 2)
                                  .Key("NAXIS1", 4)
                                  .Key("NAXIS2", 4)
                                  .Key("GVFAULT", "'hang'")
                                  .End()
                                  .Data(std::vector<std::uint8_t>(32, 0))
                                  .WriteTo(dir, "hang.fits");
    test::ChildProcess child({dir / "greyview", image},
                             {.cwd = test::BinaryDir(),
                              .env = {{"GREYVIEW_SCREEN", "none"}, {"GREYVIEW_FITS", "standard"}}});
    std::chrono::steady_clock::duration taken{};
    ASSERT_NO_FATAL_FAILURE(InterruptBusyRun(child, std::chrono::milliseconds(300), taken));

    EXPECT_EQ(child.exit_code(), 130);
    EXPECT_FALSE(child.killed_by_signal());
    EXPECT_EQ(child.out(), "");
    EXPECT_EQ(child.err(), "");
    EXPECT_LT(taken, 2s);
}

// The signal the program has already taken (the console read it, then the run got stuck on
// its way out) is the one the stuck run ends with: the watcher keeps the one record of it and
// reads the descriptor no second time.
TEST(StopSignals, RunStuckAfterTakingTheSignalEndsWithThatSignal) {
    for (const int number : {SIGINT, SIGHUP}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(10);  // a watcher that never ends the run fails the test, never hangs it
            const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            ::dup2(null, 2);
            host::StopSignals signals;
            signals.EndStuckRunAfter(50);
            ::kill(::getpid(), number);
            while (signals.Received() == 0) {}
            for (;;)
                ::pause();  // stuck: only the watcher can end the process now
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 128 + number);
    }
}

TEST(SignalRun, SignalIgnoredAtTheStartStaysIgnored) {
    test::ChildProcess child(test::GreyviewCommand({}), {.cwd = test::BinaryDir(),
                                                         .env = {{"GREYVIEW_SCREEN", "none"}},
                                                         .ignored_signals = {SIGHUP}});
    ASSERT_TRUE(InTheDialogue(child, SignalBit(SIGINT) | SignalBit(SIGTERM))) << child.err();
    EXPECT_EQ(child.BlockedSignals() & SignalBit(SIGHUP), 0u);

    child.Signal(SIGHUP);
    ASSERT_TRUE(child.Type("\n"));

    ASSERT_TRUE(child.Wait(20s));
    EXPECT_EQ(child.exit_code(), 0);
    EXPECT_EQ(child.out(), "Bottom:    0  Range:  255\n");
}

}  // namespace
