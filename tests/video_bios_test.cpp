// The video BIOS call by call: what each register set asks for, what it answers in AX and DX,
// and what it leaves the adapter in (mode, window), with and without the VESA extension.
#include "pc/bios/video_bios.h"

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "pc/bus_log.h"
#include "pc/cpu.h"
#include "pc/vga/vga.h"
#include "tests/testing/case_name.h"

namespace {

using pc::VideoMode;

constexpr pc::VesaSupport kVesa = {};
constexpr pc::VesaSupport kNoVesa = {.present = false};
// Only the mode is taken away; the extension itself stays present, so calls are answered with a
// failure code instead of being left alone.
constexpr pc::VesaSupport kNoMode103h = {.mode_103h = false};

// One call with the adapter's state before and after it. BX and CX have no expected values here,
// because the test requires them unchanged in each case.
struct BiosCase {
    const char* name;
    pc::VesaSupport vesa;
    VideoMode mode_before;
    std::uint32_t window_before;  // in 4 KB units
    pc::Registers call;
    // 0x004F reports success and 0x014F failure; a call that nobody answers leaves AX as it was,
    // such as 0x4F02.
    std::uint16_t ax;  // after the call
    std::uint16_t dx;
    VideoMode mode;
    std::uint32_t window;
};

void PrintTo(const BiosCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr VideoMode kText = VideoMode::kText3;
constexpr VideoMode kGraphics = VideoMode::kGraphics800x600;

// For 4F05h the high byte of BX picks set (0) or get (1) and the low byte the window, of which
// only 0 is accepted. A set takes its position from DX; a get puts it there, so 0x1234 becomes
// 0x0020, while a failed get leaves 0x1234. In the mode calls extra high bits do not change the
// mode chosen: 0xC103 still sets 103h, and 0x83 sets text mode as 0x03 does.
const BiosCase kBiosCases[] = {
    {"TextMode", kVesa, kGraphics, 0, {.ax = 0x0003}, 0x0003, 0, kText, 0},
    {"TextModeKeepingMemory", kVesa, kGraphics, 0, {.ax = 0x0083}, 0x0083, 0, kText, 0},
    {"OtherModeIgnored", kVesa, kGraphics, 0, {.ax = 0x0013}, 0x0013, 0, kGraphics, 0},
    {"VesaMode103h", kVesa, kText, 0, {.ax = 0x4F02, .bx = 0x0103}, 0x004F, 0, kGraphics, 0},
    {"VesaMode103hWithFlags",
     kVesa,
     kText,
     0,
     {.ax = 0x4F02, .bx = 0xC103},
     0x004F,
     0,
     kGraphics,
     0},
    {"VesaOtherModeFails", kVesa, kText, 0, {.ax = 0x4F02, .bx = 0x0101}, 0x014F, 0, kText, 0},
    {"VesaModeTheCardLacksFails",
     kNoMode103h,
     kText,
     0,
     {.ax = 0x4F02, .bx = 0x0103},
     0x014F,
     0,
     kText,
     0},
    {"NoVesaModeLeavesAx", kNoVesa, kText, 0, {.ax = 0x4F02, .bx = 0x0103}, 0x4F02, 0, kText, 0},
    {"WindowSet",
     kVesa,
     kGraphics,
     0,
     {.ax = 0x4F05, .dx = 0x0070},
     0x004F,
     0x0070,
     kGraphics,
     0x70},
    {"WindowBSetFails",
     kVesa,
     kGraphics,
     0x10,
     {.ax = 0x4F05, .bx = 0x0001, .dx = 0x0020},
     0x014F,
     0x0020,
     kGraphics,
     0x10},
    {"WindowGet",
     kVesa,
     kGraphics,
     0x20,
     {.ax = 0x4F05, .bx = 0x0100, .dx = 0x1234},
     0x004F,
     0x0020,
     kGraphics,
     0x20},
    {"WindowBGetFails",
     kVesa,
     kGraphics,
     0x20,
     {.ax = 0x4F05, .bx = 0x0101, .dx = 0x1234},
     0x014F,
     0x1234,
     kGraphics,
     0x20},
    {"WindowOtherSubfunctionFails",
     kVesa,
     kGraphics,
     0x20,
     {.ax = 0x4F05, .bx = 0x0200},
     0x014F,
     0,
     kGraphics,
     0x20},
    {"NoVesaWindowSetLeavesAll",
     kNoVesa,
     kGraphics,
     0x10,
     {.ax = 0x4F05, .dx = 0x0030},
     0x4F05,
     0x0030,
     kGraphics,
     0x10},
    {"NoVesaWindowGetLeavesDx",
     kNoVesa,
     kGraphics,
     0x10,
     {.ax = 0x4F05, .bx = 0x0100},
     0x4F05,
     0,
     kGraphics,
     0x10},
    {"OtherVesaFunctionFails", kVesa, kText, 0, {.ax = 0x4F00}, 0x014F, 0, kText, 0},
    {"NoVesaOtherFunctionLeavesAx", kNoVesa, kText, 0, {.ax = 0x4F00}, 0x4F00, 0, kText, 0},
    {"UnknownCallLeavesAll",
     kVesa,
     kGraphics,
     0x10,
     {.ax = 0x1200, .bx = 0x0100, .dx = 0x0005},
     0x1200,
     0x0005,
     kGraphics,
     0x10},
};

// Members are constructed in the order declared, and each is handed ones above it, so the log must
// stay first and the BIOS last.
struct BiosRig {
    explicit BiosRig(pc::VesaSupport vesa) : cpu(log), vga(log, cpu), bios(log, vga, vesa) {}

    pc::BusLog log;
    pc::Cpu cpu;
    pc::Vga vga;
    pc::VideoBios bios;
};

class VideoBiosTest : public testing::TestWithParam<BiosCase> {};

TEST_P(VideoBiosTest, AnswersAndLeavesTheAdapterAsTheCallAsks) {
    const BiosCase& c = GetParam();
    BiosRig rig(c.vesa);
    rig.vga.SetMode(c.mode_before);
    rig.vga.SetWindow(c.window_before);
    // Setting up the adapter may log events too; clearing them makes the call under test the first
    // one.
    rig.log.Clear();

    // Int10 writes its answers into the registers it is given, so it gets a copy and c.call keeps
    // the values on entry.
    pc::Registers r = c.call;
    rig.bios.Int10(r);
    EXPECT_EQ(r.ax, c.ax);
    EXPECT_EQ(r.bx, c.call.bx);
    EXPECT_EQ(r.cx, c.call.cx);
    EXPECT_EQ(r.dx, c.dx);
    EXPECT_EQ(rig.vga.mode(), c.mode);
    // The table counts in granules and the adapter in bytes: 0x70 units of 4 KB are 0x70000, the
    // start of the eighth 64 KB bank.
    EXPECT_EQ(rig.vga.window_start(), c.window * pc::Vga::kGranule);
    // The call is logged first, with its registers on entry.
    ASSERT_FALSE(rig.log.events().empty());
    // For WindowGet this event must hold DX = 0x1234, although the register reads 0x0020 by now.
    const pc::BusEvent& call = rig.log.events().front();
    EXPECT_EQ(call.kind, pc::BusEvent::Kind::kInt10);
    EXPECT_EQ(call.ax, c.call.ax);
    EXPECT_EQ(call.dx, c.call.dx);
}

INSTANTIATE_TEST_SUITE_P(Table, VideoBiosTest, testing::ValuesIn(kBiosCases), test::CaseName());

TEST(VideoBios, DacBlockLoadsTheRegistersItsTableHoldsWrappingAfter255) {
    BiosRig rig(kVesa);
    // Two whole entries and one cut short: registers 255 and 0 are loaded, 1 is not; each
    // value keeps its 6 bits.
    const std::array<std::uint8_t, 8> table = {63, 0, 32, 0xFF, 0x41, 7, 9, 9};
    // BX is the first register and CX the number of entries. Three entries need nine bytes and the
    // table has eight, so the third is incomplete.
    pc::Registers r{.ax = 0x1012, .bx = 0x00FF, .cx = 3, .es_dx = table};
    rig.bios.Int10(r);
    EXPECT_EQ(r.ax, 0x1012);
    EXPECT_EQ(rig.vga.dac()[255], (pc::Vga::Rgb{63, 0, 32}));
    // Only the low 6 bits count: 0xFF becomes 63 and 0x41 becomes 1, while 7 fits as it is.
    EXPECT_EQ(rig.vga.dac()[0], (pc::Vga::Rgb{63, 1, 7}));
    EXPECT_EQ(rig.vga.dac()[1], (pc::Vga::Rgb{0, 0, 0}));
    // The register just below the first one must stay untouched, which would catch a block loaded
    // one place too low.
    EXPECT_EQ(rig.vga.dac()[254], (pc::Vga::Rgb{0, 0, 0}));
}

}  // namespace
