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

    void WriteDacBlock(std::span<const std::uint8_t> table, std::uint16_t first,
                       std::uint16_t count);
    void SetDacBlockBios(std::uint16_t first, std::uint16_t count,
                         std::span<const std::uint8_t> table);

    PaletteState state;

private:
    pc::Machine& pc_;
    const std::uint16_t& max_color_;
};

}  // namespace display
