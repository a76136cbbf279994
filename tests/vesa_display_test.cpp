// The VESA back end on the PC's video BIOS: the mode set and its refusal, the window moves of
// the pixel plots, and the last message in text mode.
#include "display/vesa_display.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/testing/case_name.h"
#include "tests/testing/machine_fixture.h"

namespace {

struct Plot {
    std::uint16_t x, y;
};

// One run of plots from bank 0, with the window calls it must cause and the place where its last
// pixel must land.
struct BankCase {
    const char* name;
    std::vector<Plot> plots;
    std::vector<std::string> window_calls;  // int 10h lines after the start
    std::uint32_t last_offset;              // display-memory byte of the last plot
};

void PrintTo(const BankCase& c, std::ostream* os) {
    *os << c.name;
}

// A pixel lies at byte 800y + x, and its bank is that offset divided by 65536. (735, 81) is 64800
// + 735 = 65535, the end of bank 0; one pixel further is 65536, in bank 1. DX is the bank times
// 16, so bank 7 is asked for as 0070.
const BankCase kBankCases[] = {
    {"LastByteOfBank0", {{735, 81}}, {}, 65535},
    {"FirstByteOfBank1", {{736, 81}}, {"int 10h AX=4F05 BX=0000 CX=0000 DX=0010"}, 65536},
    {"LastPixelInBank7", {{799, 599}}, {"int 10h AX=4F05 BX=0000 CX=0000 DX=0070"}, 479999},
    {"FirstPlotInBank0", {{0, 0}}, {}, 0},
    {"Bank1ThenBackTo0",
     {{0, 100}, {5, 5}},
     {"int 10h AX=4F05 BX=0000 CX=0000 DX=0010", "int 10h AX=4F05 BX=0000 CX=0000 DX=0000"},
     4005},
    {"TwiceInOneBank",
     {{0, 200}, {799, 200}},
     {"int 10h AX=4F05 BX=0000 CX=0000 DX=0020"},
     200 * 800 + 799},
};

class VesaBankTest : public testing::TestWithParam<BankCase> {};

TEST_P(VesaBankTest, MovesTheWindowOnlyWhenTheBankChanges) {
    const BankCase& c = GetParam();
    test::MachineFixture m;
    display::VesaDisplay vesa(m.pc);
    vesa.StartVesaDisplay();
    // The cases count on starting in bank 0: a first plot there must cause no call.
    vesa.state.CurrentBank = 0;
    // Drops the mode set, so that the log holds only what the plots cause.
    m.pc.log.Clear();

    for (const Plot& p : c.plots)
        vesa.PutPixelVesa(p.x, p.y, 77);

    EXPECT_EQ(test::Int10Lines(m.pc.log), c.window_calls);
    // Reads display memory directly, past the window, so a pixel written through the wrong bank is
    // caught even when the logged calls match.
    EXPECT_EQ(m.pc.vga.memory()[c.last_offset], 77);
}

INSTANTIATE_TEST_SUITE_P(Table, VesaBankTest, testing::ValuesIn(kBankCases), test::CaseName());

TEST(StartVesaDisplay, SetsMode103hThroughTheBios) {
    test::MachineFixture m;
    display::VesaDisplay vesa(m.pc);
    vesa.StartVesaDisplay();
    EXPECT_THAT(test::Int10Lines(m.pc.log),
                testing::ElementsAre("int 10h AX=4F02 BX=0103 CX=0000 DX=0000"));
    EXPECT_TRUE(m.pc.vga.graphics());
    // The shift that turns a bank into a window position: 1 << 4 is 10h, the DX of the bank 1
    // cases.
    EXPECT_EQ(vesa.state.WindowShift, 4);
    EXPECT_EQ(m.console.output(), "");
}

struct RefusalCase {
    const char* name;
    pc::VesaSupport vesa;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

// The BIOS refuses in two ways: without VESA AX comes back unchanged as 4F02h, and without the
// mode it is 014Fh. Neither is the 004Fh of success.
const RefusalCase kRefusalCases[] = {
    {"NoVesaBios", {.present = false, .mode_103h = false}},
    {"Mode103hRefused", {.present = true, .mode_103h = false}},
};

class VesaRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(VesaRefusalTest, SaysSoAndEndsWithExitCode0) {
    test::MachineFixture m({}, "", {.vesa = GetParam().vesa});
    display::VesaDisplay vesa(m.pc);
    // Exit code 0 alone would not tell a halt from a normal return; this flag stays false only if
    // StartVesaDisplay never came back.
    bool returned = false;
    const int code = m.pc.dos.Execute([&] {
        vesa.StartVesaDisplay();
        returned = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(returned);
    EXPECT_EQ(m.console.output(), "VESA video mode $259 is not available.\n");
    EXPECT_FALSE(m.pc.vga.graphics());  // as the refused call left it
    // The shift is set even when the mode is refused.
    EXPECT_EQ(vesa.state.WindowShift, 4);
    EXPECT_THAT(test::Int10Lines(m.pc.log),
                testing::ElementsAre("int 10h AX=4F02 BX=0103 CX=0000 DX=0000"));
}

INSTANTIATE_TEST_SUITE_P(Table, VesaRefusalTest, testing::ValuesIn(kRefusalCases),
                         test::CaseName());

TEST(ShowMessageAndHalt, SetsTextMode3ThenWritesTheLineAndEndsWithExitCode0) {
    test::MachineFixture m;
    display::VesaDisplay vesa(m.pc);
    vesa.StartVesaDisplay();
    // Without this the mode set of the start would be listed ahead of the text mode call.
    m.pc.log.Clear();
    const int code =
        m.pc.dos.Execute([&] { vesa.ShowMessageAndHalt("Bottom:    4  Range:  396"); });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(m.pc.vga.graphics());
    EXPECT_THAT(test::Int10Lines(m.pc.log),
                testing::ElementsAre("int 10h AX=0003 BX=0000 CX=0000 DX=0000"));
    EXPECT_EQ(m.console.output(), "Bottom:    4  Range:  396\n");
}

TEST(ShowMessageAndHalt, AFailedWriteIsRunTimeError101) {
    test::MachineFixture m;
    display::VesaDisplay vesa(m.pc);
    vesa.StartVesaDisplay();
    // Set only after the start, so that the message is the write that fails.
    m.console.fail_writes = true;
    EXPECT_EQ(m.pc.dos.Execute([&] { vesa.ShowMessageAndHalt("x"); }), 101);
    // Text mode is already back although the write failed, so the mode change comes before the
    // message.
    EXPECT_FALSE(m.pc.vga.graphics());
}

}  // namespace
