#include "display/grey_palettes.h"

namespace display {

// Placeholders until the palettes land.
void GreyPalettes::SetGreyPaletteVesa(bool scaled) {
    state.GreyRampState = scaled ? 0 : 1;
    (void)pc_;
    (void)max_color_;
}

void GreyPalettes::SetGreyPaletteBgi(bool scaled) { state.GreyRampState = scaled ? 0 : 1; }

void GreyPalettes::WriteDacBlock(std::span<const std::uint8_t> table, std::uint16_t first,
                                 std::uint16_t count) {
    (void)table;
    (void)first;
    (void)count;
}

void GreyPalettes::SetDacBlockBios(std::uint16_t first, std::uint16_t count,
                                   std::span<const std::uint8_t> table) {
    (void)table;
    (void)first;
    (void)count;
}

}  // namespace display
