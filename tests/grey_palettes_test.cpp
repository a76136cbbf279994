// The grey ramps as the colour table holds them after a load, and the two ways of loading it:
// the DAC ports during vertical retrace, and the video BIOS.
#include "display/grey_palettes.h"

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pc/bus_log.h"
#include "tests/testing/case_name.h"
#include "tests/testing/machine_fixture.h"

namespace {

// A PC in graphics mode with the palettes over it; MaxColor as the graphics library gives it.
struct PaletteRig {
    // MaxColor is 255 unless a test gives a smaller limit, as the one with 15 does. The mode is
    // set first and the bus log cleared after it, so the events a test reads come from the palette
    // calls and not from the set-up.
    explicit PaletteRig(std::uint16_t max_color = 255) : MaxColor(max_color) {
        m.pc.vga.SetMode(pc::VideoMode::kGraphics800x600);
        m.pc.log.Clear();
    }

    // Answers the red part of a colour table entry, 0 to 255, as its grey. A coloured entry is
    // reported with its number, but the checks are not fatal: the red value is still returned and
    // the caller's own comparison goes on.
    std::uint8_t Grey(int entry) const {
        const pc::Vga::Rgb rgb = m.pc.vga.dac()[static_cast<std::size_t>(entry)];
        EXPECT_EQ(rgb.r, rgb.g) << "entry " << entry;
        EXPECT_EQ(rgb.r, rgb.b) << "entry " << entry;
        return rgb.r;
    }

    // The order of these three members matters: they are initialised as declared, and the
    // initialiser of palettes reads both m and MaxColor.
    test::MachineFixture m;
    std::uint16_t MaxColor;
    display::GreyPalettes palettes{m.pc, MaxColor};
};

// One entry of the table and the grey it holds under each ramp. The full ramp is entry / 4 rounded
// down, so 37 gives 9 and 255 gives 63; the scaled one climbs a little more slowly and ends at 62.
struct TellingRow {
    const char* name;
    int entry;
    int full;
    int scaled;
};

void PrintTo(const TellingRow& row, std::ostream* os) {
    *os << row.name;
}

// The entries where a wrong rounding would show. Up to 35 the two ramps agree; at 36 the full ramp
// goes on to 9 while the scaled one stays at 8 for a fifth entry, and at 37 it follows. Entries
// 253 and 254 stand on either side of the scaled ramp's last step, from 61 to 62.
const TellingRow kTellingRows[] = {
    {"Entry0", 0, 0, 0},       {"Entry3", 3, 0, 0},       {"Entry4", 4, 1, 1},
    {"Entry32", 32, 8, 8},     {"Entry36", 36, 9, 8},     {"Entry37", 37, 9, 9},
    {"Entry128", 128, 32, 31}, {"Entry253", 253, 63, 61}, {"Entry254", 254, 63, 62},
    {"Entry255", 255, 63, 62},
};

class TellingRowsTest : public testing::TestWithParam<TellingRow> {};

// Each rig loads the full ramp and then the scaled one over it, so the second check also shows
// that a load replaces the one before. The BIOS gets a rig of its own; otherwise a BIOS load that
// did nothing could pass on the values the ports had left.
TEST_P(TellingRowsTest, BothLoadsPutTheRampIntoTheColourTable) {
    const TellingRow& row = GetParam();
    PaletteRig ports;
    ports.palettes.SetGreyPaletteVesa(false);
    EXPECT_EQ(ports.Grey(row.entry), row.full);
    ports.palettes.SetGreyPaletteVesa(true);
    EXPECT_EQ(ports.Grey(row.entry), row.scaled);

    PaletteRig bios;
    bios.palettes.SetGreyPaletteBgi(false);
    EXPECT_EQ(bios.Grey(row.entry), row.full);
    bios.palettes.SetGreyPaletteBgi(true);
    EXPECT_EQ(bios.Grey(row.entry), row.scaled);
}

INSTANTIATE_TEST_SUITE_P(Table, TellingRowsTest, testing::ValuesIn(kTellingRows), test::CaseName());

// How many entries each grey of a loaded ramp covers.
std::map<int, int> EntriesPerGrey(const PaletteRig& rig) {
    // A grey that no entry holds gets no key, so the size of the map is the number of different
    // greys in the table.
    std::map<int, int> counts;
    for (int i = 0; i < 256; ++i)
        ++counts[rig.Grey(i)];
    return counts;
}

// The counts add up to the whole table: 56 greys of 4 entries, 6 of 5 and the white's 2 make 224 +
// 30 + 2 = 256.
TEST(GreyRamps, ScaledRampGivesFiveEntriesToSixGreysAndTwoToItsWhite) {
    PaletteRig rig;
    rig.palettes.SetGreyPaletteVesa(true);
    const std::map<int, int> counts = EntriesPerGrey(rig);
    // The loop below sees just the greys that occur; a missing one is caught by this size.
    ASSERT_EQ(counts.size(), 63u);  // 0 to 62
    for (const auto& [grey, entries] : counts) {
        // The five-entry greys stand nine apart: eight greys of 4 entries and one of 5 take 37
        // entries, so grey 9 starts at 37, grey 18 at 74 and grey 62 at 254, which leaves it 254
        // and 255.
        const bool five =
            grey == 8 || grey == 17 || grey == 26 || grey == 35 || grey == 44 || grey == 53;
        const int expected = five ? 5 : grey == 62 ? 2 : 4;
        EXPECT_EQ(entries, expected) << "grey " << grey;
    }
}

// 64 greys of 4 entries fill the 256, here through the BIOS load.
TEST(GreyRamps, FullRampGivesFourEntriesToEveryGrey) {
    PaletteRig rig;
    rig.palettes.SetGreyPaletteBgi(false);
    const std::map<int, int> counts = EntriesPerGrey(rig);
    ASSERT_EQ(counts.size(), 64u);
    for (const auto& [grey, entries] : counts)
        EXPECT_EQ(entries, 4) << "grey " << grey;
}

// The state is 1 after the full ramp and 0 after the scaled one, whichever of the two ways loaded
// it. Loading the same ramp again leaves both state and table as they were.
TEST(GreyRamps, StateNamesTheRampLoadedLast) {
    PaletteRig rig;
    rig.palettes.SetGreyPaletteVesa(false);
    EXPECT_EQ(rig.palettes.state.GreyRampState, 1);
    rig.palettes.SetGreyPaletteBgi(true);
    EXPECT_EQ(rig.palettes.state.GreyRampState, 0);
    // A copy, not a reference, so that it still holds the table from before the second load.
    const auto first = rig.m.pc.vga.dac();
    rig.palettes.SetGreyPaletteBgi(true);
    EXPECT_EQ(rig.palettes.state.GreyRampState, 0);
    EXPECT_EQ(rig.m.pc.vga.dac(), first);
}

TEST(SetGreyPaletteBgi, BuildsEntriesUpToMaxColorAndLoadsAllOfThem) {
    PaletteRig rig(15);
    // Whatever was in the table before is replaced, above MaxColor too.
    for (int i = 0; i < 256; ++i)
        rig.m.pc.vga.SetDac(static_cast<std::uint8_t>(i), {7, 7, 7});
    rig.palettes.SetGreyPaletteBgi(false);
    // With MaxColor 15 the ramp stops at entry 15, whose grey is 15 / 4 = 3. The entries above it
    // are loaded as 0, which is why the 7s are gone: CX=0100 in the call below is all 256 entries.
    EXPECT_EQ(rig.Grey(15), 3);
    EXPECT_EQ(rig.Grey(16), 0);
    EXPECT_EQ(rig.Grey(255), 0);
    EXPECT_THAT(test::Int10Lines(rig.m.pc.log),
                testing::ElementsAre("int 10h AX=1012 BX=0000 CX=0100 DX=0000"));
}

// The first entry goes in BX (40 is 28h) and the count in CX. Entry 42, just past the block, must
// still be black.
TEST(SetDacBlockBios, PassesFirstCountAndTableToTheBios) {
    PaletteRig rig;
    const std::vector<std::uint8_t> table = {10, 11, 12, 20, 21, 22};
    rig.palettes.SetDacBlockBios(40, 2, table);
    EXPECT_THAT(test::Int10Lines(rig.m.pc.log),
                testing::ElementsAre("int 10h AX=1012 BX=0028 CX=0002 DX=0000"));
    EXPECT_EQ(rig.m.pc.vga.dac()[40], (pc::Vga::Rgb{10, 11, 12}));
    EXPECT_EQ(rig.m.pc.vga.dac()[41], (pc::Vga::Rgb{20, 21, 22}));
    EXPECT_EQ(rig.m.pc.vga.dac()[42], (pc::Vga::Rgb{}));
}

// The events of the log from the first one of `kind` on.
std::vector<pc::BusEvent> From(const pc::BusLog& log, pc::BusEvent::Kind kind) {
    // Cuts off what was logged while waiting for the retrace. The answer is empty when no such
    // event occurred, so callers check its size before they index it.
    std::vector<pc::BusEvent> events = log.events();
    for (auto it = events.begin(); it != events.end(); ++it) {
        if (it->kind == kind) return {it, events.end()};
    }
    return {};
}

TEST(WriteDacBlock, WritesIndexThenEveryByteWithInterruptsOffInOneRetrace) {
    PaletteRig rig;
    const display::PaletteTable table = display::BuildGreyRamp(false, 255);
    rig.palettes.WriteDacBlock(table, 0, 256);

    const std::vector<pc::BusEvent> events = From(rig.m.pc.log, pc::BusEvent::Kind::kCli);
    // One cli, one index write, 256 x 3 = 768 data bytes and one sti. The index is written once
    // because the DAC moves to the next entry by itself after three bytes.
    ASSERT_EQ(events.size(), 1u + 1 + 768 + 1);
    EXPECT_EQ(events[1].Text(), "out 3C8 <- 00");
    for (std::size_t i = 0; i < 768; ++i) {
        const pc::BusEvent& out = events[2 + i];
        ASSERT_EQ(out.kind, pc::BusEvent::Kind::kPortOut);
        EXPECT_EQ(out.port, 0x3C9);
        EXPECT_EQ(out.value, table[i]) << "byte " << i;
        EXPECT_FALSE(out.interrupts_enabled);
    }
    EXPECT_TRUE(events[1].in_retrace);
    EXPECT_EQ(events.back().Text(), "sti");
    EXPECT_TRUE(rig.m.pc.cpu.interrupts_enabled());
    EXPECT_EQ(rig.m.pc.vga.dac()[255], (pc::Vga::Rgb{63, 63, 63}));
}

TEST(WriteDacBlock, WaitsForTheStartOfANewRetraceNotTheOneInProgress) {
    PaletteRig rig;
    // Into the middle of a retrace: the adapter shows retrace after its display reads.
    while (!(rig.m.pc.vga.In(pc::kPortInputStatus) & pc::kStatusRetrace)) {}
    // Switched on after the loop above and followed by a clear, so the log holds the status reads
    // of WriteDacBlock and not those that found the retrace.
    rig.m.pc.log.record_port_reads = true;
    rig.m.pc.log.Clear();
    const display::PaletteTable table = display::BuildGreyRamp(true, 255);
    rig.palettes.WriteDacBlock(table, 0, 256);

    // The status reads before the burst: retrace still, then display, then the new retrace.
    std::string pattern;
    // Runs of equal reads shrink to one mark, so the number of polls does not matter: R R d d d R
    // becomes RdR. A wait content with the retrace in progress would leave a lone R.
    for (const pc::BusEvent& event : rig.m.pc.log.events()) {
        if (event.kind == pc::BusEvent::Kind::kCli) break;
        ASSERT_EQ(event.kind, pc::BusEvent::Kind::kPortIn);
        const char mark = (event.value & pc::kStatusRetrace) ? 'R' : 'd';
        if (pattern.empty() || pattern.back() != mark) pattern += mark;
    }
    EXPECT_EQ(pattern, "RdR");
}

TEST(WriteDacBlock, LeavesInterruptsOffWhenTheCallerHadThemOff) {
    PaletteRig rig;
    rig.m.pc.cpu.Cli();
    // Drops the events up to here, the test's own Cli among them.
    rig.m.pc.log.Clear();
    const display::PaletteTable table = display::BuildGreyRamp(false, 255);
    rig.palettes.WriteDacBlock(table, 0, 256);
    EXPECT_FALSE(rig.m.pc.cpu.interrupts_enabled());
    // The final flag alone would miss interrupts switched on and off again in between, so the log
    // must hold no sti at all.
    for (const pc::BusEvent& event : rig.m.pc.log.events()) {
        EXPECT_NE(event.kind, pc::BusEvent::Kind::kSti);
    }
}

TEST(WriteDacBlock, LoadsFromTheFirstEntryOnOnly) {
    PaletteRig rig;
    const std::vector<std::uint8_t> table = {1, 2, 3, 4, 5, 6};
    // The table's first byte belongs to entry 200, not to entry 0. The neighbours 199 and 202 must
    // stay black.
    rig.palettes.WriteDacBlock(table, 200, 2);
    EXPECT_EQ(rig.m.pc.vga.dac()[199], (pc::Vga::Rgb{}));
    EXPECT_EQ(rig.m.pc.vga.dac()[200], (pc::Vga::Rgb{1, 2, 3}));
    EXPECT_EQ(rig.m.pc.vga.dac()[201], (pc::Vga::Rgb{4, 5, 6}));
    EXPECT_EQ(rig.m.pc.vga.dac()[202], (pc::Vga::Rgb{}));
    const std::vector<pc::BusEvent> events = From(rig.m.pc.log, pc::BusEvent::Kind::kCli);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[1].Text(), "out 3C8 <- C8");
}

}  // namespace
