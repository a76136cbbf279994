// The graphics library on a fresh PC: choosing and loading the driver, its statuses and
// messages, pixels and their banks, and leaving graphics.
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pc/bgi/driver_file.h"
#include "pc/bgi/graph.h"
#include "tests/testing/case_name.h"
#include "tests/testing/machine_fixture.h"

namespace {

using pc::bgi::grError;
using pc::bgi::grFileNotFound;
using pc::bgi::grInvalidDriver;
using pc::bgi::grInvalidMode;
using pc::bgi::grIOerror;
using pc::bgi::grNoInitGraph;
using pc::bgi::grNotDetected;
using pc::bgi::grOk;

// The one mode these tests accept on the adapter. The rows of kModeCases depart from it to show
// what is refused.
constexpr pc::bgi::DriverMode kMode3 = {.number = 3,
                                        .width = 800,
                                        .height = 600,
                                        .max_colour = 255,
                                        .bytes_per_row = 800,
                                        .bank_kb = 64};

// The window moves of the bus log, in order.
std::vector<std::string> WindowLines(const pc::BusLog& log) {
    std::vector<std::string> lines;
    for (const auto& event : log.events()) {
        // Other bus events are passed over, so a test can state the window moves without listing
        // everything else that was logged.
        if (event.kind == pc::BusEvent::Kind::kWindowMove) lines.push_back(event.Text());
    }
    return lines;
}

// Registers SVGA256 with a detect function that answers `mode` and asks for autodetection.
std::int16_t InitSvga256(pc::Machine& pc, std::string_view path, std::int16_t mode = 3) {
    // The mode is captured by value because the library keeps the function after this helper has
    // returned.
    pc.graph.InstallUserDriver("SVGA256", [mode] { return mode; });
    // 0 asks for autodetection: the detect functions are then called and pick both driver and
    // mode.
    std::int16_t driver = 0;
    std::int16_t chosen_mode = 0;
    pc.graph.InitGraph(driver, chosen_mode, path);
    // Reading the status also resets it, so a caller has to use the returned value; a second
    // GraphResult would give grOk.
    return pc.graph.GraphResult();
}

TEST(Graph, InitGraphLoadsTheDriverAndSetsMode3) {
    test::MachineFixture m;
    m.pc.graph.InstallUserDriver("SVGA256", [] { return std::int16_t{3}; });
    std::int16_t driver = 0;
    std::int16_t mode = 0;
    m.pc.graph.InitGraph(driver, mode, "");

    EXPECT_EQ(m.pc.graph.GraphResult(), grOk);
    EXPECT_EQ(driver, 11);  // the first user driver
    // Written by InitGraph from the detect function's answer; it was 0 before the call.
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(m.pc.vga.mode(), pc::VideoMode::kGraphics800x600);
    EXPECT_TRUE(m.pc.graph.active());
    EXPECT_EQ(m.pc.graph.GetMaxColor(), 255);
}

TEST(Graph, GraphResultIsResetByReadingIt) {
    test::MachineFixture m;
    std::filesystem::remove(m.dir / "SVGA256.BGI");
    EXPECT_EQ(InitSvga256(m.pc, ""), grFileNotFound);
    // The first read, inside InitSvga256, took the error away, so this one finds none.
    EXPECT_EQ(m.pc.graph.GraphResult(), grOk);
}

TEST(Graph, MissingDriverFileLeavesTheScreenAsItWas) {
    test::MachineFixture m;
    std::filesystem::remove(m.dir / "SVGA256.BGI");
    m.pc.graph.InstallUserDriver("SVGA256", [] { return std::int16_t{3}; });
    std::int16_t driver = 0;
    std::int16_t mode = 0;
    m.pc.graph.InitGraph(driver, mode, "");

    EXPECT_EQ(m.pc.graph.GraphResult(), grFileNotFound);
    EXPECT_EQ(driver, grFileNotFound);  // the driver variable reports the failure too
    EXPECT_EQ(m.pc.graph.GraphErrorMsg(grFileNotFound),
              "Device driver file not found (SVGA256.BGI)");
    EXPECT_EQ(m.pc.vga.mode(), pc::VideoMode::kText3);
    EXPECT_FALSE(m.pc.graph.active());
    // Without graphics there is no driver to ask, and the answer is 0.
    EXPECT_EQ(m.pc.graph.GetMaxColor(), 0);
}

// Where the driver file is, which path InitGraph gets, and whether it is found.
struct LookupCase {
    const char* name;
    bool in_current;  // SVGA256.BGI in the PC's current directory
    bool in_sub;      // SVGA256.BGI in the folder "drv" of it
    const char* path;
    std::int16_t status;
};

void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.name;
}

// The given path is tried first, then the current directory. "drv/deeper" exists but is empty, so
// the search goes on to the current directory and not to "drv" above it. "drv " with its blank
// names another folder, which does not exist.
const LookupCase kLookupCases[] = {
    {"EmptyPathIsTheCurrentDirectory", true, false, "", grOk},
    {"SeparatorIsAdded", false, true, "drv", grOk},
    {"SeparatorIsNotDoubled", false, true, "drv/", grOk},
    {"PathWithoutItFallsBackToTheCurrentDirectory", true, false, "drv", grOk},
    {"MissingFolderFallsBackToTheCurrentDirectory", true, false, "nowhere", grOk},
    {"NeitherPlaceHasIt", false, false, "drv", grFileNotFound},
    {"EmptyPathDoesNotLookInTheFolder", false, true, "", grFileNotFound},
    {"PathIsNotTrimmed", false, true, "drv ", grFileNotFound},
    {"ParentFolderIsNotSearched", false, true, "drv/deeper", grFileNotFound},
};

class GraphLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(GraphLookup, FindsTheDriverFileWhereItIs) {
    const LookupCase& c = GetParam();
    test::MachineFixture m;
    // Read before the removal below, because this copy is the source for the one in "drv".
    const auto driver_bytes = test::ReadFileBytes(m.dir / "SVGA256.BGI");
    // Both folders exist in every row, so a row with "drv" but no file in it tests an empty
    // folder, and "nowhere" a missing one.
    std::filesystem::create_directories(m.dir.path() / "drv" / "deeper");
    if (!c.in_current) std::filesystem::remove(m.dir / "SVGA256.BGI");
    if (c.in_sub) m.dir.Write("drv/SVGA256.BGI", driver_bytes);

    EXPECT_EQ(InitSvga256(m.pc, c.path), c.status);
    EXPECT_EQ(m.pc.graph.active(), c.status == grOk);
}

INSTANTIATE_TEST_SUITE_P(Table, GraphLookup, testing::ValuesIn(kLookupCases), test::CaseName());

TEST(Graph, AbsolutePathIsUsedAsGiven) {
    test::MachineFixture m;
    // A folder outside the machine's directory: the path would lead nowhere if it were joined to
    // the current directory.
    test::TempDir elsewhere;
    elsewhere.Write("SVGA256.BGI", test::ReadFileBytes(m.dir / "SVGA256.BGI"));
    std::filesystem::remove(m.dir / "SVGA256.BGI");
    EXPECT_EQ(InitSvga256(m.pc, elsewhere.path().string()), grOk);
}

TEST(Graph, DamagedFileInThePathIsRefusedWithoutLookingFurther) {
    test::MachineFixture m;
    std::filesystem::create_directories(m.dir.path() / "drv");
    auto bytes = test::ReadFileBytes(m.dir / "SVGA256.BGI");
    // One byte short, the file can be found but not decoded. The fallback to the current directory
    // is for a missing file, so the good copy there must not be used.
    bytes.pop_back();
    m.dir.Write("drv/SVGA256.BGI", bytes);  // the current directory's copy is sound

    EXPECT_EQ(InitSvga256(m.pc, "drv"), grInvalidDriver);
    EXPECT_EQ(m.pc.graph.GraphErrorMsg(grInvalidDriver),
              "Invalid device driver file (SVGA256.BGI)");
    EXPECT_EQ(m.pc.vga.mode(), pc::VideoMode::kText3);
}

TEST(Graph, FileOfAnotherDriverIsInvalid) {
    test::MachineFixture m;
    // The file is well formed and its check value is right, but the name stored inside is not the
    // name of the driver asked for.
    m.dir.Write("SVGA256.BGI", pc::bgi::EncodeDriverFile({.name = "OTHER", .modes = {kMode3}}));
    EXPECT_EQ(InitSvga256(m.pc, ""), grInvalidDriver);
}

TEST(Graph, AFolderNamedLikeTheFileIsNotTheFile) {
    test::MachineFixture m;
    std::filesystem::remove(m.dir / "SVGA256.BGI");
    // A test for mere existence would take this folder for the driver file and report another
    // error.
    std::filesystem::create_directories(m.dir.path() / "SVGA256.BGI");
    EXPECT_EQ(InitSvga256(m.pc, ""), grFileNotFound);
}

TEST(Graph, ReadFailureOfTheDriverFileIsAnIoError) {
    // This machine keeps its files in memory, where a read can be made to fail on demand.
    test::MemoryMachineFixture m;
    m.files.FailRead("SVGA256.BGI");
    EXPECT_EQ(InitSvga256(m.pc, ""), grIOerror);
    EXPECT_EQ(m.pc.graph.GraphErrorMsg(grIOerror), "Graphics I/O error");
    // The file had been opened before the read failed, so it must be closed on this way out as
    // well.
    EXPECT_EQ(m.files.open_files(), 0);
    EXPECT_EQ(m.pc.vga.mode(), pc::VideoMode::kText3);
}

// Driver files whose modes the adapter cannot show, or that lack the mode asked for.
struct ModeCase {
    const char* name;
    pc::bgi::DriverMode mode;
    std::int16_t detected;  // what the detect function answers
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

// In the first row the file offers mode 3 but mode 2 is asked for. In the others the mode is
// found, but its size, colours, row length or bank size does not fit the adapter.
const ModeCase kModeCases[] = {
    {"ModeNotInTheFile", kMode3, 2},
    {"OtherSize", {3, 640, 480, 255, 640, 64}, 3},
    {"SixteenColours", {3, 800, 600, 15, 800, 64}, 3},
    {"WiderRows", {3, 800, 600, 255, 1024, 64}, 3},
    {"OtherBankSize", {3, 800, 600, 255, 800, 4}, 3},
};

class GraphMode : public testing::TestWithParam<ModeCase> {};

TEST_P(GraphMode, IsAnInvalidMode) {
    test::MachineFixture m;
    // Encoded properly, with the right name and check value, so the file itself loads and the mode
    // is the only ground for refusal.
    m.dir.Write("SVGA256.BGI",
                pc::bgi::EncodeDriverFile({.name = "SVGA256", .modes = {GetParam().mode}}));
    EXPECT_EQ(InitSvga256(m.pc, "", GetParam().detected), grInvalidMode);
    EXPECT_EQ(m.pc.vga.mode(), pc::VideoMode::kText3);
}

INSTANTIATE_TEST_SUITE_P(Table, GraphMode, testing::ValuesIn(kModeCases), test::CaseName());

TEST(Graph, FirstDetectFunctionThatCanServeIsChosen) {
    test::MachineFixture m;
    std::vector<std::string> asked;
    m.pc.graph.InstallUserDriver("NONE", [&] {
        asked.push_back("NONE");
        // A negative answer means that the driver cannot serve, and the search goes on to the next
        // entry.
        return std::int16_t{-11};
    });
    m.pc.graph.InstallUserDriver("SVGA256", [&] {
        asked.push_back("SVGA256");
        return std::int16_t{3};
    });
    m.pc.graph.InstallUserDriver("LATER", [&] {
        asked.push_back("LATER");
        // Would be accepted, since 0 is a valid mode number. Its absence from the list below shows
        // that the search stopped at the first success.
        return std::int16_t{0};
    });
    std::int16_t driver = 0;
    std::int16_t mode = 0;
    m.pc.graph.InitGraph(driver, mode, "");

    EXPECT_EQ(m.pc.graph.GraphResult(), grOk);
    // Driver numbers follow the order of installation, starting at 11, so the second entry is 12.
    EXPECT_EQ(driver, 12);
    EXPECT_THAT(asked, testing::ElementsAre("NONE", "SVGA256"));
}

TEST(Graph, RepeatedInstallKeepsOneEntryAndTheLatestDetectFunction) {
    test::MachineFixture m;
    EXPECT_EQ(m.pc.graph.InstallUserDriver("SVGA256", [] { return std::int16_t{-11}; }), 11);
    // Installing a known name replaces its detect function and keeps its number. If the old
    // function had stayed, its -11 would make InitGraph below fail.
    EXPECT_EQ(m.pc.graph.InstallUserDriver("SVGA256", [] { return std::int16_t{3}; }), 11);
    EXPECT_EQ(m.pc.graph.InstallUserDriver("OTHER", {}), 12);  // the next entry is the second

    std::int16_t driver = 0;
    std::int16_t mode = 0;
    m.pc.graph.InitGraph(driver, mode, "");
    EXPECT_EQ(m.pc.graph.GraphResult(), grOk);
}

TEST(Graph, InstallRefusesBadNamesAndAnEleventhDriver) {
    test::MachineFixture m;
    EXPECT_EQ(m.pc.graph.InstallUserDriver("svga256", {}), grError);
    // The name becomes a file name by adding ".BGI", so characters that could form a path are
    // refused.
    EXPECT_EQ(m.pc.graph.InstallUserDriver("../SVGA256", {}), grError);
    // Also clears the error, so that the check after the loop speaks of the ten good installs
    // alone.
    EXPECT_EQ(m.pc.graph.GraphResult(), grError);
    // Fills the table with the numbers 11 to 20.
    for (int i = 0; i < 10; ++i) {
        // Built by appending: GCC 12's optimiser misreads `"literal" + std::string` as an
        // overlapping copy (a false -Wrestrict).
        std::string name = "D";
        name += std::to_string(i);
        EXPECT_EQ(m.pc.graph.InstallUserDriver(name, {}), 11 + i);
    }
    EXPECT_EQ(m.pc.graph.GraphResult(), grOk);
    EXPECT_EQ(m.pc.graph.InstallUserDriver("D10", {}), grError);
    // Known names are looked up before the limit applies. D3 was the fourth entry, hence 14.
    EXPECT_EQ(m.pc.graph.InstallUserDriver("D3", {}), 14);  // a known name is still replaced
}

// The library's own choice when no user driver can serve.
struct AdapterCase {
    const char* name;
    pc::AdapterClass adapter;
    std::int16_t probe_driver;
    std::int16_t probe_mode;
    std::int16_t status;
};

void PrintTo(const AdapterCase& c, std::ostream* os) {
    *os << c.name;
}

// Probing reports the adapter's own driver number and mode. The library has no driver of its own
// for any of them: VGA and MCGA end with an invalid mode, the older adapters with no suitable
// hardware.
const AdapterCase kAdapterCases[] = {
    {"Vga", pc::AdapterClass::kVga, 9, 2, grInvalidMode},
    {"Mcga", pc::AdapterClass::kMcga, 2, 5, grInvalidMode},
    {"Ega", pc::AdapterClass::kEga, 3, 1, grNotDetected},
    {"Cga", pc::AdapterClass::kCga, 1, 4, grNotDetected},
    {"Hercules", pc::AdapterClass::kHercules, 7, 0, grNotDetected},
};

class GraphAdapter : public testing::TestWithParam<AdapterCase> {};

TEST_P(GraphAdapter, ProbeAndAutodetectWithoutAUserDriver) {
    test::MachineFixture m({}, {}, {.adapter = GetParam().adapter});
    // A start value that no row expects, so a DetectGraph that wrote nothing would be noticed.
    std::int16_t driver = -1;
    std::int16_t mode = -1;
    m.pc.graph.DetectGraph(driver, mode);
    EXPECT_EQ(driver, GetParam().probe_driver);
    EXPECT_EQ(mode, GetParam().probe_mode);

    // The user driver declines, which leaves the choice to the library.
    m.pc.graph.InstallUserDriver("SVGA256", [] { return std::int16_t{-11}; });
    // DetectGraph left the adapter's number here; it must be 0 again to ask for autodetection.
    driver = 0;
    m.pc.graph.InitGraph(driver, mode, "");
    EXPECT_EQ(m.pc.graph.GraphResult(), GetParam().status);
    EXPECT_EQ(m.pc.vga.mode(), pc::VideoMode::kText3);
}

INSTANTIATE_TEST_SUITE_P(Table, GraphAdapter, testing::ValuesIn(kAdapterCases), test::CaseName());

TEST(Graph, DriverNamedByNumberIsUsedWithTheModeGiven) {
    test::MachineFixture m;
    bool asked = false;
    m.pc.graph.InstallUserDriver("SVGA256", [&] {
        asked = true;
        // Would decline if it were asked. Success below shows that a driver named by its number
        // skips detection and takes the caller's mode.
        return std::int16_t{-11};
    });
    std::int16_t driver = 11;
    std::int16_t mode = 3;
    m.pc.graph.InitGraph(driver, mode, "");
    EXPECT_EQ(m.pc.graph.GraphResult(), grOk);
    EXPECT_FALSE(asked);

    driver = 12;  // no such driver
    m.pc.graph.InitGraph(driver, mode, "");
    EXPECT_EQ(m.pc.graph.GraphResult(), grError);
    driver = 9;  // the adapter's class: the library has no driver of its own for it
    m.pc.graph.InitGraph(driver, mode, "");
    EXPECT_EQ(m.pc.graph.GraphResult(), grInvalidMode);
    driver = 1;  // a class the adapter is not
    m.pc.graph.InitGraph(driver, mode, "");
    EXPECT_EQ(m.pc.graph.GraphResult(), grNotDetected);
}

struct MessageCase {
    const char* name;
    std::int16_t code;
    const char* text;
};

void PrintTo(const MessageCase& c, std::ostream* os) {
    *os << c.name;
}

// Nothing has been installed when these are read, so the file messages use SVGA256.BGI from the
// start. A code without a text of its own, such as -7, is shown as a number.
const MessageCase kMessageCases[] = {
    {"Ok", 0, "No error"},
    {"NoInitGraph", -1, "(BGI) graphics not installed"},
    {"NotDetected", -2, "Graphics hardware not detected"},
    {"FileNotFound", -3, "Device driver file not found (SVGA256.BGI)"},
    {"InvalidDriver", -4, "Invalid device driver file (SVGA256.BGI)"},
    {"InvalidMode", -10, "Invalid graphics mode for selected driver"},
    {"Error", -11, "Graphics error"},
    {"IoError", -12, "Graphics I/O error"},
    {"Other", -7, "Graphics error #-7"},
};

class GraphMessage : public testing::TestWithParam<MessageCase> {};

TEST_P(GraphMessage, MatchesTable) {
    test::MachineFixture m;
    EXPECT_EQ(m.pc.graph.GraphErrorMsg(GetParam().code), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Table, GraphMessage, testing::ValuesIn(kMessageCases), test::CaseName());

TEST(Graph, MessagesNameTheDriverFileLookedFor) {
    test::MachineFixture m;
    // The machine's directory holds no OTHER.BGI, so loading fails after the name has been noted
    // for the message.
    m.pc.graph.InstallUserDriver("OTHER", [] { return std::int16_t{3}; });
    std::int16_t driver = 0;
    std::int16_t mode = 0;
    m.pc.graph.InitGraph(driver, mode, "");
    EXPECT_EQ(m.pc.graph.GraphResult(), grFileNotFound);
    EXPECT_EQ(m.pc.graph.GraphErrorMsg(grFileNotFound), "Device driver file not found (OTHER.BGI)");
}

TEST(Graph, InitGraphClearsDisplayMemoryAndShowsBankZero) {
    test::MachineFixture m;
    // Dirties the memory without the library: bank 5 starts at 327680, so the byte lands at
    // 327687, inside the visible screen. The window is also left away from bank 0.
    m.pc.vga.SetMode(pc::VideoMode::kGraphics800x600);
    m.pc.vga.SetBank(5);
    m.pc.vga.WriteWindowByte(7, 0x55);
    m.pc.vga.SetMode(pc::VideoMode::kText3);

    ASSERT_EQ(InitSvga256(m.pc, ""), grOk);
    EXPECT_EQ(m.pc.vga.memory()[5 * 65536 + 7], 0);
    EXPECT_EQ(m.pc.vga.window_start(), 0u);
}

TEST(PutPixel, LeavesThePixelsBankInTheWindowMovingItOnlyOnAChange) {
    test::MachineFixture m;
    ASSERT_EQ(InitSvga256(m.pc, ""), grOk);
    // Forgets the events of InitGraph, so that the log holds just what PutPixel does.
    m.pc.log.Clear();

    // The offset is 81 * 800 + 735 = 65535, the last byte of bank 0; the next pixel to the right
    // is already in bank 1, so one row spans two banks.
    m.pc.graph.PutPixel(735, 81, 1);   // offset 65535: bank 0, already in the window
    m.pc.graph.PutPixel(736, 81, 2);   // offset 65536: bank 1
    m.pc.graph.PutPixel(0, 82, 3);     // offset 65600: still bank 1
    m.pc.graph.PutPixel(799, 599, 4);  // offset 479999: bank 7
    EXPECT_EQ(m.pc.vga.window_start(), 7 * pc::Vga::kWindowSize);

    // Four pixels but two moves: the window is touched just when the pixel's bank is not the one
    // shown.
    EXPECT_THAT(WindowLines(m.pc.log), testing::ElementsAre("window bank 1", "window bank 7"));
    EXPECT_EQ(test::ScreenByte(m.pc, 735, 81), 1);
    EXPECT_EQ(test::ScreenByte(m.pc, 736, 81), 2);
    EXPECT_EQ(test::ScreenByte(m.pc, 0, 82), 3);
    EXPECT_EQ(test::ScreenByte(m.pc, 799, 599), 4);
}

TEST(PutPixel, WindowBetweenBankStartsIsMoved) {
    test::MachineFixture m;
    ASSERT_EQ(InitSvga256(m.pc, ""), grOk);
    m.pc.vga.SetWindow(1);  // 4 KB into bank 0
    m.pc.log.Clear();

    // Offset 0 and the window's start at 4096 both fall in bank 0, so comparing bank numbers alone
    // would skip the move and write to 4096. The check on that byte below guards against this.
    m.pc.graph.PutPixel(0, 0, 9);
    EXPECT_THAT(WindowLines(m.pc.log), testing::ElementsAre("window bank 0"));
    EXPECT_EQ(test::ScreenByte(m.pc, 0, 0), 9);
    EXPECT_EQ(m.pc.vga.memory()[4096], 0);
}

TEST(PutPixel, PixelsOutsideTheScreenOrWithoutGraphicsAreLeftAlone) {
    test::MachineFixture m;
    m.pc.graph.PutPixel(0, 0, 1);  // no graphics yet
    ASSERT_EQ(InitSvga256(m.pc, ""), grOk);
    m.pc.log.Clear();
    // Just past each edge, and the extremes of 16 bits. Without a check on x, (800, 0) would come
    // out as offset 800, which is the pixel (0, 1).
    for (const auto& [x, y] : {std::pair{-1, 0}, {0, -1}, {800, 0}, {0, 600}, {-32768, 32767}}) {
        m.pc.graph.PutPixel(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 7);
    }
    // Neither a window move nor a write may happen, so the coordinates must be checked before the
    // bank is chosen.
    EXPECT_TRUE(m.pc.log.events().empty());
    EXPECT_EQ(m.pc.vga.window_writes(), 0u);
    EXPECT_EQ(test::ScreenByte(m.pc, 0, 0), 0);
}

TEST(CloseGraph, WithoutGraphicsOnlySetsTheStatus) {
    test::MachineFixture m;
    m.pc.graph.CloseGraph();
    EXPECT_EQ(m.pc.graph.GraphResult(), grNoInitGraph);
    EXPECT_EQ(m.pc.vga.mode(), pc::VideoMode::kText3);
    // An empty log shows that the adapter was not touched at all, not even to set text mode again.
    EXPECT_TRUE(m.pc.log.events().empty());
}

TEST(CloseGraph, ReturnsToTheModeBeforeInitGraphOnce) {
    test::MachineFixture m;
    ASSERT_EQ(InitSvga256(m.pc, ""), grOk);
    m.pc.graph.PutPixel(5, 5, 5);
    m.pc.graph.CloseGraph();
    EXPECT_EQ(m.pc.graph.GraphResult(), grOk);
    EXPECT_EQ(m.pc.vga.mode(), pc::VideoMode::kText3);
    EXPECT_FALSE(m.pc.graph.active());

    m.pc.graph.CloseGraph();
    // The second call finds graphics gone and reports that, without changing the mode again.
    EXPECT_EQ(m.pc.graph.GraphResult(), grNoInitGraph);
    m.pc.graph.PutPixel(6, 6, 6);  // graphics is gone: nothing is drawn
    EXPECT_EQ(test::ScreenByte(m.pc, 6, 6), 0);
}

TEST(CloseGraph, ASecondInitGraphStillReturnsToTheFirstMode) {
    test::MachineFixture m;
    ASSERT_EQ(InitSvga256(m.pc, ""), grOk);
    // At this point the current mode is already graphics. If InitGraph saved it again, CloseGraph
    // would return to graphics, so the mode saved by the first call has to be kept.
    ASSERT_EQ(InitSvga256(m.pc, ""), grOk);
    m.pc.graph.CloseGraph();
    EXPECT_EQ(m.pc.vga.mode(), pc::VideoMode::kText3);
}

}  // namespace
