// The start of the 800 x 600 screen through the graphics library: the driver-path prompt and
// its exit codes, the detect function, and the exit hook that closes graphics at every end.
#include "display/bgi_display.h"

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/program_driver.h"
#include "tests/testing/case_name.h"
#include "tests/testing/machine_fixture.h"
#include "tests/testing/support.h"

namespace {

// These runs start the graphics library's screen, whatever back end this binary was built with.
constexpr core::BuildSettings kBgiBuild{.UseVesa = false, .Zoom = 1};

// The whole output of a run that gets the screen going. Tests compare it exactly, so a prompt or
// message printed before it would fail them.
constexpr const char* kReport = "Bottom:    0  Range:  255\n";
// "Graphics error: " is put before the text that the graphics library gives for the status, and
// the name in brackets is the driver file looked for.
constexpr const char* kNotFound = "Graphics error: Device driver file not found (SVGA256.BGI)\n";
constexpr const char* kInvalid = "Graphics error: Invalid device driver file (SVGA256.BGI)\n";
constexpr const char* kPrompt = "Enter full path to BGI driver or type <Enter> to quit:\n";

// Read from the build's own driver file, not from the machine's directory, because many tests
// delete or replace the copy there before they ask for these bytes.
std::vector<std::uint8_t> DriverBytes() {
    return test::ReadFileBytes(test::DriverFilePath());
}

std::vector<std::uint8_t> DamagedDriverBytes() {
    auto bytes = DriverBytes();
    // The name starts at offset 10, after 8 magic bytes and 2 version bytes, so offset 12 turns
    // "SVGA256" into "SVXA256". The length and the character set stay valid.
    bytes[12] = 'X';  // inside the driver name: the check value no longer matches
    return bytes;
}

// Counts the bytes of the screen that are not 0.
std::size_t PaintedBytes(const pc::Machine& pc) {
    std::size_t painted = 0;
    // One byte per pixel and no gap between rows, so 800 x 600 gives 480000 bytes. Display memory
    // is read directly, which also works after the return to text mode.
    for (std::uint32_t i = 0; i < std::uint32_t{pc::kScreenWidth * pc::kScreenHeight}; ++i)
        painted += pc.vga.memory()[i] != 0;
    return painted;
}

// Notes what the screen learns, and whether an error report had been written by then.
class ScreenRecorder : public pc::ScreenSink {
public:
    // The console is held by reference and read later, so it must outlive the recorder.
    explicit ScreenRecorder(pc::dos::StringConsole& console) : console_(console) {}

    void GraphicsModeSet() override { events.push_back("set"); }

    // The error text is copied into the event at the moment graphics is left. Empty quotes
    // therefore prove that no error report had been written yet, whatever the console holds at the
    // end of the run.
    void LeavingGraphics() override {
        events.push_back("leaving, errors: '" + console_.error() + "'");
    }

    std::vector<std::string> events;

private:
    pc::dos::StringConsole& console_;
};

TEST(StartBgiDisplay, DriverInTheCurrentDirectoryStartsTheScreenSilently) {
    test::MachineFixture m({}, "\n");
    core::ProgramDriver driver(m.pc, kBgiBuild);
    // A value the start must overwrite: finding 255 afterwards shows that it was set from the
    // driver and was not there before.
    driver.bgi.state.MaxColor = 7;
    ScreenRecorder screen(m.console);
    m.pc.vga.screen = &screen;

    // Execute runs the block as a program, with the exit hook at its end, and returns the exit
    // code. The checks below therefore see the state after graphics has been closed.
    EXPECT_EQ(m.pc.dos.Execute([&] { driver.Main(); }), 0);
    EXPECT_EQ(m.console.output(), kReport);
    EXPECT_EQ(driver.bgi.state.ErrorCode, 0);
    EXPECT_EQ(driver.bgi.state.MaxColor, 255);
    EXPECT_EQ(driver.bgi.state.GraphDriver, 11);
    EXPECT_EQ(driver.bgi.state.GraphMode, 3);
    // Exactly one "leaving", although both the program's normal end and the exit hook close
    // graphics.
    EXPECT_THAT(screen.events, testing::ElementsAre("set", "leaving, errors: ''"));
    EXPECT_EQ(m.pc.vga.mode(), pc::VideoMode::kText3);
}

TEST(StartBgiDisplay, TheScreenHoldsTheDiagonalAndNothingElse) {
    test::MachineFixture m({}, "\n");
    ASSERT_EQ(core::RunProgram(m.pc, kBgiBuild), 0);
    // The diagonal stops at the lower edge, so it has 600 points. Colours wrap after 255: point
    // 255 has colour 255, point 256 has colour 0 and point 599 has colour 87.
    for (int i = 0; i < 600; ++i) {
        ASSERT_EQ(test::ScreenByte(m.pc, i, i), i % 256) << "at " << i;
    }
    // The loop has accounted for the diagonal's points, so a matching total means that no other
    // pixel was painted.
    EXPECT_EQ(PaintedBytes(m.pc), 597u);  // colour 0 at (0, 0), (256, 256) and (512, 512)
}

// What a folder gets before the run. kNothing still creates the folder, which differs from a
// folder that does not exist.
enum class Holds { kNothing, kDriver, kDamagedDriver };

// The prompt: what the PC's current directory holds, what is typed, what is shown.
struct PromptCase {
    const char* name;
    std::vector<std::pair<std::string, Holds>> folders;  // folders made in the current directory
    // All the input of the run. Once the screen has started, the next line answers the palette
    // dialogue, so rows that reach the report carry one more line than the prompts use.
    std::string typed;
    // The complete expected output. A typed folder name is followed by a line break before the
    // next message or the report; an empty answer or the end of input adds nothing.
    std::string output;
    int exit_code;
    // The machine's last driver folders (GREYVIEW_BGI_DIR, the installed folder).
    std::vector<std::string> driver_folders = {};
};

// GoogleTest calls this to show the parameter when a case fails, so the row's name appears in
// place of its contents.
void PrintTo(const PromptCase& c, std::ostream* os) {
    *os << c.name;
}

// Must stay above kPromptCases, which copies it: both are built at run time, in the order in which
// they stand here.
const std::string kLongFolder = "d/" + std::string(253, 'x');  // 255 characters

// In "FolderWithoutItAsksAgain" two names fail, each giving a line break, the message and the
// prompt again, and the empty third line quits with code 0. In the long-line row the cut after 255
// characters drops "/ignored"; with it, the name would lead to a folder that does not exist.
const PromptCase kPromptCases[] = {
    {"EndOfInputQuits", {}, "", std::string(kNotFound) + kPrompt, 0},
    {"EmptyLineQuitsWithNoFurtherOutput", {}, "\nnot read\n", std::string(kNotFound) + kPrompt, 0},
    {"FolderWithoutItAsksAgain",
     {{"empty", Holds::kNothing}},
     "empty\nnowhere\n\n",
     std::string(kNotFound) + kPrompt + "\n" + kNotFound + kPrompt + "\n" + kNotFound + kPrompt,
     0},
    {"FolderWithItStartsTheScreen",
     {{"drv", Holds::kDriver}},
     "drv\n\n",
     std::string(kNotFound) + kPrompt + "\n" + kReport,
     0},
    {"FolderWithASeparatorAtTheEnd",
     {{"drv", Holds::kDriver}},
     "drv/\n\n",
     std::string(kNotFound) + kPrompt + "\n" + kReport,
     0},
    {"SecondTryFindsIt",
     {{"drv", Holds::kDriver}},
     "nowhere\ndrv\nx\n\n",
     std::string(kNotFound) + kPrompt + "\n" + kNotFound + kPrompt + "\n" + kReport,
     0},
    {"LineOfBlanksIsAFolderName",
     {{"   ", Holds::kDriver}},
     "   \n\n",
     std::string(kNotFound) + kPrompt + "\n" + kReport,
     0},
    {"LineOfBlanksIsNotTrimmed",
     {{"drv", Holds::kDriver}},
     " drv\n\n",
     std::string(kNotFound) + kPrompt + "\n" + kNotFound + kPrompt,
     0},
    {"LongLineKeepsItsFirst255Characters",
     {{kLongFolder, Holds::kDriver}},
     kLongFolder + "/ignored\n\n",
     std::string(kNotFound) + kPrompt + "\n" + kReport,
     0},
    {"DamagedFileInTheTypedFolderEndsWithCode1",
     {{"bad", Holds::kDamagedDriver}},
     "bad\n\n",
     std::string(kNotFound) + kPrompt + "\n" + kInvalid,
     1},
    // A last driver folder is searched after the current directory, and only then.
    {"LastFolderWithItStartsTheScreen", {{"env", Holds::kDriver}}, "\n", kReport, 0, {"env"}},
    {"LastFolderWithASeparatorAtTheEnd", {{"env", Holds::kDriver}}, "\n", kReport, 0, {"env/"}},
    {"LastFolderWithoutItAsksAsBefore",
     {{"env", Holds::kNothing}},
     "drv\n",
     std::string(kNotFound) + kPrompt + "\n" + kNotFound + kPrompt,
     0,
     {"env"}},
    {"CurrentDirectoryComesBeforeTheLastFolder",
     {{".", Holds::kDriver}, {"env", Holds::kDamagedDriver}},
     "\n",
     kReport,
     0,
     {"env"}},
    {"DamagedFileInTheLastFolderEndsWithCode1",
     {{"env", Holds::kDamagedDriver}},
     "\n",
     kInvalid,
     1,
     {"env"}},
    // The folder of an install comes after GREYVIEW_BGI_DIR's: either serves in silence.
    {"SecondLastFolderWithIt",
     {{"installed", Holds::kDriver}},
     "\n",
     kReport,
     0,
     {"env", "installed"}},
    {"FirstLastFolderComesFirst",
     {{"env", Holds::kDamagedDriver}, {"installed", Holds::kDriver}},
     "\n",
     kInvalid,
     1,
     {"env", "installed"}},
    {"UnsetFirstLastFolderIsPassedOver",
     {{"installed", Holds::kDriver}},
     "\n",
     kReport,
     0,
     {"", "installed"}},
};

class StartBgiDisplayPrompt : public testing::TestWithParam<PromptCase> {};

TEST_P(StartBgiDisplayPrompt, ShowsTheMessageAndAsks) {
    const PromptCase& c = GetParam();
    // The first argument holds the program's arguments, none here, and the second what is typed.
    test::MachineFixture m({}, c.typed, {.driver_folders = c.driver_folders});
    // This has to come before the folders are filled: the row with the folder "." writes the
    // driver back into the current directory, and a later removal would delete it again.
    std::filesystem::remove(m.dir / "SVGA256.BGI");
    for (const auto& [folder, holds] : c.folders) {
        // Creates parent folders too, which the two-level long name needs, and accepts "."
        // although it exists.
        std::filesystem::create_directories(m.dir.path() / folder);
        if (holds == Holds::kDriver) m.dir.Write(folder + "/SVGA256.BGI", DriverBytes());
        if (holds == Holds::kDamagedDriver) {
            m.dir.Write(folder + "/SVGA256.BGI", DamagedDriverBytes());
        }
    }

    EXPECT_EQ(core::RunProgram(m.pc, kBgiBuild), c.exit_code);
    EXPECT_EQ(m.console.output(), c.output);
    EXPECT_EQ(m.console.error(), "");
    // Text mode is expected in all rows, both where the screen never started and where it started
    // and was closed.
    EXPECT_EQ(m.pc.vga.mode(), pc::VideoMode::kText3);
    // Registered on every try, kept once: the next name takes the second entry.
    EXPECT_EQ(m.pc.graph.InstallUserDriver("OTHER", {}), 12);
}

INSTANTIATE_TEST_SUITE_P(Table, StartBgiDisplayPrompt, testing::ValuesIn(kPromptCases),
                         test::CaseName());

TEST(StartBgiDisplay, DamagedDriverEndsWithCode1WithoutAsking) {
    // The typed lines should stay unread by any driver prompt. They are there so that a wrongly
    // shown prompt would get an answer and change the output.
    test::MachineFixture m({}, "drv\n\n");
    // Replaces the good copy that the fixture put into the current directory. Only a missing file
    // leads to the prompt; a damaged one ends the program at once.
    m.dir.Write("SVGA256.BGI", DamagedDriverBytes());
    EXPECT_EQ(core::RunProgram(m.pc, kBgiBuild), 1);
    EXPECT_EQ(m.console.output(), kInvalid);
    EXPECT_EQ(m.pc.vga.mode(), pc::VideoMode::kText3);
}

TEST(StartBgiDisplay, AdapterOutsideTheVgaClassEndsWithCode1) {
    for (const auto adapter :
         {pc::AdapterClass::kEga, pc::AdapterClass::kCga, pc::AdapterClass::kHercules}) {
        test::MachineFixture m({}, "\n", {.adapter = adapter});
        core::ProgramDriver driver(m.pc, kBgiBuild);
        // A negative answer tells the library that this driver cannot serve. It then falls back to
        // the adapter's own class, which is why the status below is -2 and not -11.
        EXPECT_EQ(driver.bgi.DetectSvga256(), -11);
        EXPECT_EQ(m.pc.dos.Execute([&] { driver.Main(); }), 1);
        EXPECT_EQ(m.console.output(), "Graphics error: Graphics hardware not detected\n");
        EXPECT_EQ(driver.bgi.state.ErrorCode, -2);
    }
}

TEST(StartBgiDisplay, DetectFunctionServesBothVgaClasses) {
    for (const auto adapter : {pc::AdapterClass::kVga, pc::AdapterClass::kMcga}) {
        test::MachineFixture m({}, "\n", {.adapter = adapter});
        core::ProgramDriver driver(m.pc, kBgiBuild);
        // The answer of a detect function that can serve is the mode number to use, here mode 3.
        EXPECT_EQ(driver.bgi.DetectSvga256(), 3);
        EXPECT_EQ(m.pc.dos.Execute([&] { driver.Main(); }), 0);
        EXPECT_EQ(m.console.output(), kReport);
    }
}

// Argument 2 names the driver's folder; StartBgiDisplay alone, on a fresh PC.
struct SecondArgumentCase {
    const char* name;
    bool in_current;
    bool in_folder;
    // Empty when the driver is found, since a successful start prints nothing. The test also
    // derives from this whether graphics must be on.
    std::string output;
};

void PrintTo(const SecondArgumentCase& c, std::ostream* os) {
    *os << c.name;
}

const SecondArgumentCase kSecondArgumentCases[] = {
    {"FolderHoldsIt", false, true, ""},
    {"CurrentDirectoryHoldsIt", true, false, ""},
    {"NeitherHoldsIt", false, false, std::string(kNotFound) + kPrompt},
};

class StartBgiDisplaySecondArgument : public testing::TestWithParam<SecondArgumentCase> {};

TEST_P(StartBgiDisplaySecondArgument, LooksInTheFolderThenTheCurrentDirectory) {
    const SecondArgumentCase& c = GetParam();
    // "drv" is the second program argument. "IMAGE" just fills the first place: the start alone is
    // run, and no word about an image is expected.
    test::MachineFixture m({"IMAGE", "drv"});
    std::filesystem::create_directories(m.dir.path() / "drv");
    if (!c.in_current) std::filesystem::remove(m.dir / "SVGA256.BGI");
    if (c.in_folder) m.dir.Write("drv/SVGA256.BGI", DriverBytes());
    display::BgiDisplay bgi(m.pc);
    bool graphics_at_the_end = false;

    // The mode is noted inside the block because the exit hook is back in text mode before Execute
    // returns. If the program ends at the prompt, the flag keeps its false.
    m.pc.dos.Execute([&] {
        bgi.StartBgiDisplay();
        graphics_at_the_end = m.pc.vga.graphics();
    });
    EXPECT_EQ(m.console.output(), c.output);
    EXPECT_EQ(graphics_at_the_end, c.output.empty());
    EXPECT_EQ(m.pc.vga.mode(), pc::VideoMode::kText3);  // the exit hook closed graphics
}

INSTANTIATE_TEST_SUITE_P(Table, StartBgiDisplaySecondArgument,
                         testing::ValuesIn(kSecondArgumentCases), test::CaseName());

TEST(CloseGraphOnExit, RestoresTextModeAfterARunTimeError) {
    test::MachineFixture m;
    m.console.fail_reads = true;  // the palette dialogue's read fails while graphics is shown
    ScreenRecorder screen(m.console);
    m.pc.vga.screen = &screen;

    // The run-time error number is also the exit code. The driver file is in place, so the start
    // asks nothing and the first read to fail is the dialogue's.
    EXPECT_EQ(core::RunProgram(m.pc, kBgiBuild), 100);
    EXPECT_EQ(m.console.error(), "Runtime error 100 at ProgramDriver.\n");
    EXPECT_EQ(m.console.output(), "");
    // Graphics was left by the hook, before the report was written.
    EXPECT_THAT(screen.events, testing::ElementsAre("set", "leaving, errors: ''"));
    EXPECT_EQ(m.pc.vga.mode(), pc::VideoMode::kText3);
    EXPECT_FALSE(m.pc.graph.active());
    // Leaving graphics does not wipe display memory, so the last diagonal point, colour 87, can
    // still be read in text mode.
    EXPECT_EQ(test::ScreenByte(m.pc, 599, 599), 599 % 256);  // the diagonal had been drawn
}

TEST(CloseGraphOnExit, PutsTheEarlierHookBackToRunAfterIt) {
    test::MachineFixture m;
    display::BgiDisplay bgi(m.pc);
    std::vector<std::string> order;
    // Installed before the start, so that the start finds a hook already present and has to keep
    // it for later.
    m.pc.dos.exit_hook = [&] {
        order.push_back(m.pc.vga.graphics() ? "earlier hook in graphics" : "earlier hook in text");
    };

    EXPECT_EQ(m.pc.dos.Execute([&] {
        bgi.StartBgiDisplay();
        order.push_back("started");
        // Ends the program from inside the block. The start's hook runs first and closes graphics,
        // then the earlier hook runs and finds text mode.
        m.pc.dos.Halt(4);
    }),
              4);
    EXPECT_THAT(order, testing::ElementsAre("started", "earlier hook in text"));
    // The chain is used up: neither hook stays installed after the exit.
    EXPECT_FALSE(m.pc.dos.exit_hook);
}

TEST(CloseGraphOnExit, AfterCloseGraphOnlySetsTheStatus) {
    test::MachineFixture m({}, "\n");
    core::ProgramDriver driver(m.pc, kBgiBuild);
    ScreenRecorder screen(m.console);
    m.pc.vga.screen = &screen;
    ASSERT_EQ(m.pc.dos.Execute([&] { driver.Main(); }), 0);
    // The report's CloseGraph left graphics; the hook's second call changed nothing.
    EXPECT_EQ(screen.events.size(), 2u);
    // Reading the status resets it, so this must be the first read after the run to see what the
    // hook's CloseGraph left.
    EXPECT_EQ(m.pc.graph.GraphResult(), pc::bgi::grNoInitGraph);
}

struct ConsoleFailureCase {
    const char* name;
    bool fail_writes;
    bool fail_reads;
    // Names the routine in which the read or write failed: StartBgiDisplay here, but ProgramDriver
    // when the later palette dialogue fails.
    std::string report;
};

void PrintTo(const ConsoleFailureCase& c, std::ostream* os) {
    *os << c.name;
}

const ConsoleFailureCase kConsoleFailureCases[] = {
    {"MessageCannotBeWritten", true, false, "Runtime error 101 at StartBgiDisplay.\n"},
    {"AnswerCannotBeRead", false, true, "Runtime error 100 at StartBgiDisplay.\n"},
};

class StartBgiDisplayConsole : public testing::TestWithParam<ConsoleFailureCase> {};

TEST_P(StartBgiDisplayConsole, FailureIsARunTimeErrorOfTheStart) {
    test::MachineFixture m;
    // Without the driver file the start has to write its message and then read an answer, so the
    // failing console is met inside the start.
    std::filesystem::remove(m.dir / "SVGA256.BGI");
    m.console.fail_writes = GetParam().fail_writes;
    m.console.fail_reads = GetParam().fail_reads;
    // 101 is the code of a failed write and 100 that of a failed read. The message comes first, so
    // a failing write ends the run before anything is asked.
    EXPECT_EQ(core::RunProgram(m.pc, kBgiBuild), GetParam().fail_writes ? 101 : 100);
    EXPECT_EQ(m.console.error(), GetParam().report);
}

INSTANTIATE_TEST_SUITE_P(Table, StartBgiDisplayConsole, testing::ValuesIn(kConsoleFailureCases),
                         test::CaseName());

// ---- The real binary, started in a chosen folder.

struct StartRunCase {
    const char* name;
    bool in_binary_dir;                  // run in the binary's folder, else in an empty one
    bool damaged_driver;                 // the empty folder holds a damaged driver file
    std::vector<std::string> arguments;  // "@bin" stands for the binary's folder
    std::string stdin_text;              // "@bin" likewise
    int exit_code;
    std::string out;
};

void PrintTo(const StartRunCase& c, std::ostream* os) {
    *os << c.name;
}

const StartRunCase kStartRunCases[] = {
    {"DriverNextToTheBinaryIsFoundFromItsFolder", true, false, {}, "\n", 0, kReport},
    {"MissingDriverAsksAndATypedFolderStartsTheScreen",
     false,
     false,
     {},
     "@bin\n\n",
     0,
     std::string(kNotFound) + kPrompt + "\n" + kReport},
    {"MissingDriverAndAnEmptyAnswerEndWithCode0",
     false,
     false,
     {},
     "",
     0,
     std::string(kNotFound) + kPrompt},
    {"DamagedDriverEndsWithCode1", false, true, {}, "\n", 1, kInvalid},
    {"SecondArgumentNamesTheDriverFolder",
     false,
     false,
     {"no-such-image", "@bin"},
     "\n",
     0,
     "\nThere is no file >>no-such-image<<. Spell the name correctly, please.\n" +
         std::string(kReport)},
};

// Works on its own copy and replaces each "@bin" in it; text without the mark comes back
// unchanged.
std::string WithBinaryDir(std::string text) {
    const std::string mark = "@bin";
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
        text.replace(at, mark.size(), test::BinaryDir());
    return text;
}

class BgiStartRun : public testing::TestWithParam<StartRunCase> {
protected:
    // A skip in SetUp keeps the test body from running. The tests above pass kBgiBuild and so do
    // not depend on how the binary was built, but these start the real program.
    void SetUp() override {
        // A binary built for the VESA back end never starts the graphics library.
        if (core::kBuildUseVesa) GTEST_SKIP() << "this binary drives the VESA back end";
    }
};

TEST_P(BgiStartRun, FindsTheDriverOrSaysWhy) {
    const StartRunCase& c = GetParam();
    // A new, empty folder for each case. The damaged driver is written here, so it matters only to
    // rows that do not run in the binary's folder.
    test::TempDir cwd;
    if (c.damaged_driver) cwd.Write("SVGA256.BGI", DamagedDriverBytes());
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments)
        arguments.push_back(WithBinaryDir(argument));
    const auto result = test::RunGreyview(
        arguments, {.stdin_text = WithBinaryDir(c.stdin_text),
                    .cwd = c.in_binary_dir ? test::BinaryDir() : cwd.path().string()});
    // The error output is added to a failure message, since it usually says why the program ended
    // with another code.
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Table, BgiStartRun, testing::ValuesIn(kStartRunCases), test::CaseName());

}  // namespace
