#include "display/grey_palettes.h"

#include <algorithm>
#include <cstddef>

namespace display {

PaletteTable BuildGreyRamp(bool scaled, std::uint16_t last_entry) {
    PaletteTable table = {};
    // A mode with more colours than the table has entries still gets only the table's 256.
    const unsigned last = std::min<unsigned>(last_entry, 255);
    for (unsigned i = 0; i <= last; ++i) {
        const auto entry = static_cast<std::uint8_t>(i);
        const std::uint8_t grey = scaled ? ScaledGreyRamp(entry) : FullGreyRamp(entry);
        table[3 * i] = grey;
        table[3 * i + 1] = grey;
        table[3 * i + 2] = grey;
    }
    return table;
}

void GreyPalettes::SetGreyPaletteVesa(bool scaled) {
    state.GreyRampState = scaled ? 0 : 1;
    const PaletteTable table = BuildGreyRamp(scaled, 255);
    WriteDacBlock(table, 0, 256);
}

void GreyPalettes::SetGreyPaletteBgi(bool scaled) {
    state.GreyRampState = scaled ? 0 : 1;
    const PaletteTable table = BuildGreyRamp(scaled, max_color_);
    SetDacBlockBios(0, 256, table);
}

void GreyPalettes::WriteDacBlock(std::span<const std::uint8_t> table, std::uint16_t first,
                                 std::uint16_t count) {
    // Let any retrace in progress end, then catch the start of the next one, so the whole
    // burst falls inside a retrace.
    while ((pc_.vga.In(pc::kPortInputStatus) & pc::kStatusRetrace) != 0) {}
    while ((pc_.vga.In(pc::kPortInputStatus) & pc::kStatusRetrace) == 0) {}
    const bool interrupts_were_enabled = pc_.cpu.interrupts_enabled();
    pc_.cpu.Cli();
    pc_.vga.Out(pc::kPortDacWriteIndex, static_cast<std::uint8_t>(first));  // the port is 8 bits
    const std::size_t bytes = std::min<std::size_t>(std::size_t{count} * 3, table.size());
    for (std::size_t i = 0; i < bytes; ++i)
        pc_.vga.Out(pc::kPortDacData, table[i]);
    if (interrupts_were_enabled) pc_.cpu.Sti();
}

void GreyPalettes::SetDacBlockBios(std::uint16_t first, std::uint16_t count,
                                   std::span<const std::uint8_t> table) {
    pc::Registers r{.ax = 0x1012, .bx = first, .cx = count, .es_dx = table};
    pc_.bios.Int10(r);
}

}  // namespace display
