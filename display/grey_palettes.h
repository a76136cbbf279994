// The two grey ramps of the colour table and the two ways of loading it: through the DAC
// ports during vertical retrace (VESA back end) or through the video BIOS (graphics library).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "pc/machine.h"

namespace display {

// 256 entries of red, green, blue, each 0 to 63.
using PaletteTable = std::array<std::uint8_t, 768>;

// Entry i of the full ramp: 0 to 63, four entries each.
constexpr std::uint8_t FullGreyRamp(std::uint8_t i) {
    return static_cast<std::uint8_t>(i / 4);
}

// Entry i of the scaled ramp, floor(62 (i + 1) / 255): 0 to 62, its white one step darker than
// the full ramp's. Integer arithmetic keeps entry 254 at 62, where a quotient by 255/62 held as
// a double would fall just short and truncate to 61.
constexpr std::uint8_t ScaledGreyRamp(std::uint8_t i) {
    return static_cast<std::uint8_t>(62 * (unsigned{i} + 1) / 255);
}

// A fresh table with the chosen ramp in entries 0 to `last_entry` (at most 255) and black in
// the entries above it.
PaletteTable BuildGreyRamp(bool scaled, std::uint16_t last_entry);

struct PaletteState {
    std::uint8_t GreyRampState = 0;  // 1 once FullGreyRamp is loaded, 0 once ScaledGreyRamp is
};

class GreyPalettes {
public:
    // `max_color` is the highest colour number of the graphics library's mode.
    GreyPalettes(pc::Machine& pc, const std::uint16_t& max_color)
        : pc_(pc), max_color_(max_color) {}

    // Scaled: ScaledGreyRamp, else FullGreyRamp. Loaded through the DAC ports.
    void SetGreyPaletteVesa(bool scaled);
    // The same, loaded through the video BIOS; builds entries up to MaxColor.
    void SetGreyPaletteBgi(bool scaled);

    // Loads `count` entries from `first` on through the DAC ports, starting at the beginning of
    // a vertical retrace, with interrupts off for the burst.
    void WriteDacBlock(std::span<const std::uint8_t> table, std::uint16_t first,
                       std::uint16_t count);
    // The same load through interrupt 10h, AX = 1012h.
    void SetDacBlockBios(std::uint16_t first, std::uint16_t count,
                         std::span<const std::uint8_t> table);

    PaletteState state;

private:
    pc::Machine& pc_;
    const std::uint16_t& max_color_;
};

}  // namespace display
